#pragma once
// A value behind a mutex that remembers a failure: when an exception leaves
// while the lock is held, the value is marked broken and every later lock()
// reports it, so each user can take its own fallback.
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace yat {

template <class T>
class Guarded {
public:
    class Lock {
    public:
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }
        Lock(Lock&& o) noexcept
            : owner_(std::exchange(o.owner_, nullptr)), lock_(std::move(o.lock_)), exceptions_(o.exceptions_) {}
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        Lock& operator=(Lock&&) = delete;
        ~Lock() {
            if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
        }

    private:
        friend class Guarded;
        explicit Lock(Guarded* owner)
            : owner_(owner), lock_(owner->mutex_), exceptions_(std::uncaught_exceptions()) {}
        Guarded* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}

    // The locked value, or nullopt (with the mutex released) when it is broken.
    std::optional<Lock> lock() {
        Lock l(this);
        if (poisoned_) return std::nullopt;
        return std::optional<Lock>(std::move(l));
    }
    bool poisoned() const { return poisoned_; }
    // Marks the value broken, as a failure under the lock would.
    void poison() { poisoned_ = true; }

private:
    std::mutex mutex_;
    T value_{};
    std::atomic<bool> poisoned_{false};
};

}  // namespace yat
