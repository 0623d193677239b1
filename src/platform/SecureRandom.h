#pragma once

#include <cstddef>
#include <span>

// Bytes from the kernel's cryptographically secure generator. There is no
// fallback: a caller that cannot get secure bytes must fail, never go on with
// guessable ones.
class SecureRandom
{
public:
    virtual ~SecureRandom() = default;
    // Fills every byte, or returns false.
    virtual bool fill(std::span<std::byte> out) = 0;

    // getrandom(2).
    static SecureRandom *system();
};
