// What a binding host's tests share with the services it exports
// (binding_host_services.cpp, compiled once per set of services).
#pragma once

// What the set of services means for the binding at load.
struct BindingHost {
  bool complete_r1;       // the set holds every name of revision 1
  bool complete_r2;       // ... of revision 2
  bool has_huge;          // it exports vexGetHugeDouble
  bool has_incompatible;  // it exports vexIncompatibleDll
};
extern const BindingHost kBindingHost;

// What the exported services saw: their calls, where the huge value went,
// and on Windows whether the entry point of the library being attached
// worked from inside its DllMain.
extern int g_huge_calls;
extern double* g_huge_target;
extern int g_incompatible_calls;
extern bool g_entry_point_worked;
