// RC4 stream cipher (encryption and decryption are the same operation). Used only to obfuscate stored
// settings; it is not a protection.
#pragma once

#include <stddef.h>
#include <stdint.h>

// aOut may equal anIn. False (and nothing written) for an empty or null key.
bool yrRC4_Crypt(const void* aKey, size_t aKeyLength, const void* anIn, void* aOut, size_t aLength);
