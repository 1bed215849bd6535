/*
 * Implements the owning buffer for secrets as one pointer and a size. Constructors allocate and
 * fill it, moves hand it on and null the source, and destruction, clearing and move assignment all
 * go through release(), which wipes before giving the pages back. A size of zero skips the fill,
 * copy and compare calls.
 */
#include "protocol/bytes.h"

#include <openssl/crypto.h>

#include <cstring>
#include <utility>

#include "protocol/secret_pages.h"

namespace qiv {

namespace {

// Secret bytes live on pages kept out of crash dumps (secret_pages.h).
std::uint8_t* allocate(std::size_t size) { return secret_pages::allocate(size); }

}  // namespace

void wipe(void* data, std::size_t size) noexcept {
    if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

SecretBytes::SecretBytes(std::size_t size) : data_(allocate(size)), size_(size) {
    if (size_ != 0) std::memset(data_, 0, size_);
}

SecretBytes::SecretBytes(const std::uint8_t* data, std::size_t size) : data_(allocate(size)), size_(size) {
    if (size_ != 0) std::memcpy(data_, data, size_);
}

// Copies first and wipes afterwards, so a failed allocation throws with the source text still
// intact.
SecretBytes SecretBytes::takeString(std::string& text) {
    SecretBytes taken(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    wipe(text.data(), text.size());
    text.clear();
    return taken;
}

SecretBytes SecretBytes::takeBytes(Bytes& bytes) {
    SecretBytes taken(bytes.data(), bytes.size());
    wipe(bytes.data(), bytes.size());
    bytes.clear();
    return taken;
}

SecretBytes::SecretBytes(const SecretBytes& other) : SecretBytes(other.data_, other.size_) {}

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
    if (this != &other) {
        SecretBytes copy(other);  // allocate first: on failure this buffer stays as it was
        *this = std::move(copy);
    }
    return *this;
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

// Without the self-check, release() would wipe the very bytes about to be taken.
SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

SecretBytes::~SecretBytes() { release(); }

void SecretBytes::clear() noexcept { release(); }

// Unequal lengths return at once; equal-length contents are compared without stopping at the first
// mismatch.
bool SecretBytes::operator==(const SecretBytes& other) const noexcept {
    if (size_ != other.size_) return false;
    return size_ == 0 || CRYPTO_memcmp(data_, other.data_, size_) == 0;
}

// Both the wipe and the page release need size_, so it is zeroed last. A second call finds null
// and does nothing.
void SecretBytes::release() noexcept {
    if (data_ != nullptr) {
        wipe(data_, size_);
        secret_pages::release(data_, size_);
    }
    data_ = nullptr;
    size_ = 0;
}

}  // namespace qiv
