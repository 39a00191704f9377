// The PSD library: reading layered Photoshop documents (records, channel
// decoding, RGBA packing), writing them, the layer compositor and the
// merged-image reader. Nothing of it is exported from the shared library.
#pragma once

#include "psd_channel.h"
#include "psd_composite.h"
#include "psd_file.h"
#include "psd_records.h"
