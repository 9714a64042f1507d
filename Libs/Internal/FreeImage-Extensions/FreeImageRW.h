// FreeImage handle I/O over the system's file and stream types, so pictures are read from and written to
// whatever the caller has open. Each adapter follows fread/fwrite/fseek/ftell: read and write give the
// number of whole items transferred, seek gives 0 or -1, tell the position or -1.
//
// Positions are handed to FreeImage as 32-bit values (its offsets are "long", 32 bits on the devices):
// a position beyond that range makes seek and tell fail instead of wrapping.
#pragma once

#include <FreeImage.h>

// The handle is a FILE*.
void FreeImageRW_Setup(FreeImageIO* anIO);
// The handle is an open yrFile*.
void FreeImageRW_yrFile_Setup(FreeImageIO* anIO);
// The handle is a yrStream* (read only: writes transfer nothing).
void FreeImageRW_yrStream_Setup(FreeImageIO* anIO);
