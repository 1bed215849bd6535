// Byte strings: plain public bytes and the self-wiping secret type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qiv {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Overwrites memory with zeros in a way the compiler cannot elide.
void wipe(void* data, std::size_t size) noexcept;

// Owning buffer for secret bytes (passphrases, keys, decrypted records). The
// contents are wiped when the buffer is destroyed, reassigned or resized
// smaller, so a secret never outlives its owner, also on exception paths. The
// bytes live on pages left out of crash dumps and locked in RAM where the
// system allows (protocol/secret_pages.h).
// Raw access goes through the named accessors `secretData()` / `secretView()`
// so every use of the secret can be found by searching for them.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size);
    SecretBytes(const std::uint8_t* data, std::size_t size);
    explicit SecretBytes(ByteView bytes) : SecretBytes(bytes.data(), bytes.size()) {}
    // Takes the bytes and wipes the source string / vector.
    static SecretBytes takeString(std::string& text);
    static SecretBytes takeBytes(Bytes& bytes);

    SecretBytes(const SecretBytes& other);
    SecretBytes& operator=(const SecretBytes& other);
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    ~SecretBytes();

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::uint8_t* secretData() noexcept { return data_; }
    const std::uint8_t* secretData() const noexcept { return data_; }
    ByteView secretView() const noexcept { return {data_, size_}; }
    void clear() noexcept;
    bool operator==(const SecretBytes& other) const noexcept;  // constant time for equal sizes

private:
    void release() noexcept;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

inline Bytes toBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string toString(ByteView bytes) { return std::string(bytes.begin(), bytes.end()); }
inline void append(Bytes& out, ByteView more) { out.insert(out.end(), more.begin(), more.end()); }

}  // namespace qiv
