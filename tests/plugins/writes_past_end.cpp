// A faulty test plug-in: every Calculate also writes the byte right after
// the block's last variable (offset 34 of a {SSDDDD} storage), memory that
// belongs to the host.
#include "faulty.h"

VEXB_FAULTY_PLUGIN(if (mode == vexb::kCalculate) static_cast<volatile unsigned char*>(record->StorageBase)[34] = 1)
