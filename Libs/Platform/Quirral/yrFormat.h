// printf-style formatting into a std::string, shared by the logging layer and the base library's strings.
#ifndef YRFORMAT_H
#define YRFORMAT_H

#include <stdarg.h>

#include <string>

// Appends the formatted text to aText; a null format or a formatting error appends nothing.
void yrFormat_AppendV(std::string& aText, const char* aFormat, va_list anArgs);

#endif
