// Replaces %key% markers in a template (the delimiter is the caller's choice, '%' in practice).
//
// - A key is one or more of: letters, digits, '_', '-', '.', ':'. The callback gets the key and answers a
//   malloc'd text (freed here with free()) or null.
// - A null answer keeps the marker unchanged ("%key%" stays in the result).
// - Two delimiters in a row ("%%") give one literal delimiter.
// - A delimiter that does not open a valid key ("100% of %name%": " of " is no key) is copied as it is
//   and scanning goes on from the next delimiter, which may open a key.
// - Replacement texts are not scanned again.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef char* (*yrStringSubstitutionCallback)(const char* aKey, void* aUserData);

// Malloc'd result (free() it); null for a null template or memory failure. aFlags: reserved, pass 0.
char* yrStringSubstitution_Substitute(const char* aTemplate, char aDelimiter, int aFlags,
                                      yrStringSubstitutionCallback aCallback, void* aUserData);

#ifdef __cplusplus
}
#endif
