// A faulty test plug-in: every call prints to standard output and standard
// error, text that is neither JSON nor XML nor UTF-8, where a plug-in must
// show no message and write no log.
#include <cstdio>

#include "faulty.h"

VEXB_FAULTY_PLUGIN(std::printf("{\"plugin\": \"says <hi> & \xff\"\n"); std::fflush(stdout);
                   std::fprintf(stderr, "]]> mode %u\n", unsigned(mode)))
