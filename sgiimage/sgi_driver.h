// What the image file library's SGI driver uses of the SGI image library
// beyond its exported header: the library's error text, the bodies of getrow
// and putrow with the driver's own report channel, and the row tables of a
// file that another process reads or writes while it grows. None of it is
// exported; the library's own files reach it through sgi_internal.h.
#pragma once

#include "sgi_image.h"

// Defined in sgi_services.cpp.

// Replaces the library's error text with a copy of the message (nullptr
// clears it).
void img_seterror(const char* message);
// The library's last error text ("" when there is none).
const char* img_lasterror();

// Defined in sgi_rows.cpp.

// The bodies of getrow and putrow. Their own failures (not open for reading,
// bad type, bad bytes per channel, a malformed coded row) are reported as
// `prefix` followed by the text, through `report` (getrow: "getrow: " and the
// library's error text); transfer failures always go to the library's text.
typedef void (*sgi_report_fn)(const char* text);
int img_getrow_reporting(sgi_image* image, unsigned short* buffer, unsigned int y, unsigned int z,
                         sgi_report_fn report, const char* prefix);
int img_putrow_reporting(sgi_image* image, const unsigned short* buffer, unsigned int y, unsigned int z,
                         const char* prefix);
// Stores the entries of rows yFrom..yTo of every channel in both row tables
// (at byte 512, in the file's byte order) without moving the descriptor or
// its cached position: 0, or -1 (errno tells why; 0 for a short write).
int img_puttables(sgi_image* image, unsigned int yFrom, unsigned int yTo);
// Takes the table entries of row y of channels 0 to channels - 1 afresh from
// the file, as getrow will index them, without moving the descriptor. The
// entries change only when all of them were read: 0, or -1 (errno as above).
int img_refresh_row(sgi_image* image, unsigned int y, unsigned int channels);
