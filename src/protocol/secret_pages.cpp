#include "protocol/secret_pages.h"

#include <array>
#include <cstdio>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define QIV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test is nested because a preprocessor without __has_feature could not parse the call on one
// line with defined().
#define QIV_ASAN 1
#endif
#endif
#ifdef QIV_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace qiv::secret_pages {
namespace {

constexpr std::size_t kSmallestSlot = 32;
constexpr std::size_t kLargestSlot = 16384;
constexpr std::size_t kRegionSize = 64 * 1024;
constexpr std::size_t kSlotClasses = 10;  // 32, 64, ..., 16384
static_assert(kSmallestSlot << (kSlotClasses - 1) == kLargestSlot);

void poison(const void* data, std::size_t size) noexcept {
#ifdef QIV_ASAN
    ASAN_POISON_MEMORY_REGION(data, size);
#else
    (void)data;
    (void)size;
#endif
}

void unpoison(const void* data, std::size_t size) noexcept {
#ifdef QIV_ASAN
    ASAN_UNPOISON_MEMORY_REGION(data, size);
#else
    (void)data;
    (void)size;
#endif
}

// Rounds up to a class: 32 gives 0, 33 gives 1 and 16384 gives 9, the last index of free_. Larger
// sizes must be diverted before this call.
std::size_t slotClass(std::size_t size) noexcept {
    std::size_t index = 0;
    while ((kSmallestSlot << index) < size) ++index;
    return index;
}

// With 4096-byte pages, 16385 becomes 20480 and 4096 stays as it is.
std::size_t roundUp(std::size_t size, std::size_t unit) noexcept { return (size + unit - 1) / unit * unit; }

struct Region {
    const std::uint8_t* begin;
    std::size_t size;
    PageState state;
};

// A released slot holds the address of the next one of its class.
struct FreeSlot {
    // The link lies in the slot's own first bytes, which the 32-byte minimum always has room for.
    FreeSlot* next;
};

class Pool {
public:
    std::uint8_t* allocate(std::size_t size) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (size > kLargestSlot) return allocateLarge(size);
        const std::size_t index = slotClass(size);
        const std::size_t slot = kSmallestSlot << index;
        std::uint8_t* block = nullptr;
        if (FreeSlot* head = free_[index]) {
            // A free slot is poisoned whole, link included, so the link must be opened before it
            // is read.
            unpoison(head, sizeof(FreeSlot));
            free_[index] = head->next;
            block = reinterpret_cast<std::uint8_t*>(head);
        } else {
            // What remains of the old region is given up: with 16352 bytes left, a 16384-byte
            // request starts a new one. If mapping throws, the carve position is unchanged.
            if (carveLeft_ < slot) newRegion();
            block = carve_;
            carve_ += slot;
            carveLeft_ -= slot;
        }
        // Closing the whole slot first leaves its tail poisoned: a 40-byte request in a 64-byte
        // slot keeps 24 bytes closed.
        poison(block, slot);
        unpoison(block, size);
        return block;
    }

    void release(std::uint8_t* data, std::size_t size) noexcept {
        std::lock_guard<std::mutex> guard(mutex_);
        if (size > kLargestSlot) {
            releaseLarge(data, size);
            return;
        }
        const std::size_t index = slotClass(size);
        // A block shorter than a pointer still has poisoned bytes where the link goes.
        unpoison(data, sizeof(FreeSlot));
        auto* slot = reinterpret_cast<FreeSlot*>(data);
        slot->next = free_[index];
        free_[index] = slot;
        poison(data, kSmallestSlot << index);
    }

    // An address outside the recorded regions yields both flags false.
    PageState stateOf(const std::uint8_t* data) noexcept {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const Region& region : regions_) {
            if (data >= region.begin && data < region.begin + region.size) return region.state;
        }
        return {};
    }

    std::string lockNotice() {
        std::lock_guard<std::mutex> guard(mutex_);
        return lockNotice_;
    }

private:
    void* mapRegistered(std::size_t size) {
        regions_.reserve(regions_.size() + 1);  // so the registration below cannot fail
        PageState state;
        void* pages = platform::map(size, state);
        if (pages == nullptr) throw std::bad_alloc();
        if (!state.locked && lockNotice_.empty()) {
            lockNotice_ = platform::lockRefusal();
            std::fprintf(stderr, "%s\n", lockNotice_.c_str());
        }
        regions_.push_back({static_cast<const std::uint8_t*>(pages), size, state});
        return pages;
    }

    void newRegion() {
        const std::size_t size = roundUp(kRegionSize, platform::pageSize());
        carve_ = static_cast<std::uint8_t*>(mapRegistered(size));
        carveLeft_ = size;
        poison(carve_, size);
    }

    std::uint8_t* allocateLarge(std::size_t size) {
        const std::size_t mapped = roundUp(size, platform::pageSize());
        auto* block = static_cast<std::uint8_t*>(mapRegistered(mapped));
        poison(block + size, mapped - size);
        return block;
    }

    void releaseLarge(std::uint8_t* data, std::size_t size) noexcept {
        const std::size_t mapped = roundUp(size, platform::pageSize());
        // The entry goes before the pages do, so a later mapping at this address cannot be matched
        // with the old state.
        for (auto it = regions_.begin(); it != regions_.end(); ++it) {
            if (it->begin == data) {
                regions_.erase(it);
                break;
            }
        }
        // Poison marks belong to addresses, so a new mapping here could otherwise inherit them.
        unpoison(data, mapped);
        platform::unmap(data, mapped);
    }

    std::mutex mutex_;
    std::array<FreeSlot*, kSlotClasses> free_{};
    std::uint8_t* carve_ = nullptr;  // the unused end of the newest region
    std::size_t carveLeft_ = 0;
    std::vector<Region> regions_;
    std::string lockNotice_;
};

// Never destroyed: secrets in static objects may be released during exit.
Pool& pool() {
    static Pool* const instance = new Pool;
    return *instance;
}

}  // namespace

std::uint8_t* allocate(std::size_t size) { return size == 0 ? nullptr : pool().allocate(size); }

void release(std::uint8_t* data, std::size_t size) noexcept {
    if (data != nullptr && size != 0) pool().release(data, size);
}

PageState stateOf(const std::uint8_t* data) noexcept { return pool().stateOf(data); }

std::string lockNotice() { return pool().lockNotice(); }

}  // namespace qiv::secret_pages
