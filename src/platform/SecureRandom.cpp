/*
 * Fills buffers from getrandom(2) through one stateless object that the whole process shares.
 */
#include "platform/SecureRandom.h"

#include <cerrno>
#include <sys/random.h>

namespace {

class KernelRandom final : public SecureRandom
{
public:
    bool fill(std::span<std::byte> out) override
    {
        std::size_t done = 0;
        while (done < out.size()) {
            // The kernel may return fewer bytes than asked, so each round requests only the rest:
            // 20 of 32 leaves 12.
            const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
};

}

SecureRandom *SecureRandom::system()
{
    static KernelRandom random;
    return &random;
}
