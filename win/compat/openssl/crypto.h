// Windows cross build only: the two OpenSSL functions that protocol/bytes.cpp
// uses, so the self-wiping byte type builds without OpenSSL.
#pragma once

#include <windows.h>

#include <cstddef>

// Zeroes memory; SecureZeroMemory is never optimised away.
inline void OPENSSL_cleanse(void* data, std::size_t size) { SecureZeroMemory(data, size); }

// Compares in time that depends only on the size; 0 when equal.
inline int CRYPTO_memcmp(const void* a, const void* b, std::size_t size) {
    const volatile unsigned char* x = static_cast<const volatile unsigned char*>(a);
    const volatile unsigned char* y = static_cast<const volatile unsigned char*>(b);
    unsigned char difference = 0;
    for (std::size_t i = 0; i < size; ++i) difference |= x[i] ^ y[i];
    return difference;
}
