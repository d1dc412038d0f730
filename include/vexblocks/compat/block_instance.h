// The name a model header of SDK 1.0 includes the framework by:
//     #include "block_instance.h"
// A plug-in that vexb_add_plugin builds finds this file for it, after the
// project's own folders (this folder holds nothing else), so that such a
// header builds unchanged through 1.x. New code includes
// <vexblocks/block_instance.h>.
#pragma once

#include <vexblocks/block_instance.h>
