// Ulbrin stand-in: the test-menu framework. A program registers menu entries, each a function taking the
// choice: -1 initialise, 1 run, -2 close. yrUlbrin_Main initialises every entry, runs the only one (or asks
// for a number when there are several), then closes them in reverse order. The program's own main calls
// it: a main in this library would be every program's.
//
// yrUlbrin_Printf is the console output of every thread: each call formats its whole text first and writes
// it under one lock, flushed, so lines of several threads never interleave.
#pragma once

#include <stdarg.h>
#include <stdio.h>

typedef void (*yrUlbrinMenuFunction)(int aChoice);

#define kyrUlbrin_Init (-1)
#define kyrUlbrin_Run 1
#define kyrUlbrin_Close (-2)

// False when the name or function is null or the name is already registered.
bool yrUlbrin_Register(const char* aName, yrUlbrinMenuFunction aFunction);
// Forgets every entry (tests).
void yrUlbrin_Clear();

// Runs the registered entries as above, reading a menu choice from anInput when there are several.
// 0 when an entry ran, 1 when none was registered or no valid choice was read.
int yrUlbrin_Main(FILE* anInput = stdin);

// Where yrUlbrin_Printf writes (stdout unless set; tests point it at a file).
void yrUlbrin_SetOutput(FILE* anOutput);
void yrUlbrin_Printf(const char* aFormat, ...) __attribute__((format(printf, 1, 2)));
void yrUlbrin_VPrintf(const char* aFormat, va_list anArgs);
// Writes aText as it is (never a format).
void yrUlbrin_Write(const char* aText);
