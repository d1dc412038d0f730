// A faulty test plug-in in one line: the remainder formula under revision 2,
// with FAULT run at the start of every call (it sees `mode`, `record` and
// `extra`). Each plug-in that uses it shows one way of misbehaving.
#pragma once

#include <vexblocks/plugin.h>
#include <vexblocks/models/remainder/remainder.h>

#define VEXB_FAULTY_PLUGIN(FAULT)                                                                                     \
  VEXB_DEFINE_LIBRARY(2)                                                                                              \
  extern "C" VEXB_EXPORT std::int32_t VEXB_CALL vexbcppBlockEntryPoint(std::uint32_t mode, vexb::BlockRecord* record, \
                                                                       void* extra) {                                 \
    FAULT;                                                                                                            \
    return vexb::EntryPoint<vexb::models::Remainder, 2>::Call(mode, record, extra);                                   \
  }
