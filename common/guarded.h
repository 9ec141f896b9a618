#pragma once
// A value behind a mutex that remembers a failure: when an exception leaves
// while the lock is held, the value is marked broken and every later lock()
// reports it, so each user can take its own fallback.
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <type_traits>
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

// The same behind a read-write lock: many readers at once, one writer, and
// readers that may refuse to wait (a window's timer skips a busy tick).
template <class T>
class SharedGuarded {
public:
    template <class L, class Ref>
    class Access {
    public:
        Ref operator*() const { return owner_->value_; }
        std::remove_reference_t<Ref>* operator->() const { return &owner_->value_; }
        Access(Access&& o) noexcept
            : owner_(std::exchange(o.owner_, nullptr)), lock_(std::move(o.lock_)), exceptions_(o.exceptions_) {}
        Access(const Access&) = delete;
        Access& operator=(const Access&) = delete;
        Access& operator=(Access&&) = delete;
        ~Access() {
            if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
        }

    private:
        friend class SharedGuarded;
        Access(SharedGuarded* owner, L lock)
            : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
        SharedGuarded* owner_;
        L lock_;
        int exceptions_;
    };
    using Write = Access<std::unique_lock<std::shared_mutex>, T&>;
    using Read = Access<std::shared_lock<std::shared_mutex>, const T&>;

    SharedGuarded() = default;
    explicit SharedGuarded(T value) : value_(std::move(value)) {}

    // nullopt (lock released) when the value is broken.
    std::optional<Write> write() { return checked(Write(this, std::unique_lock(mutex_))); }
    std::optional<Read> read() { return checked(Read(this, std::shared_lock(mutex_))); }
    // nullopt also when a writer holds the lock right now.
    std::optional<Read> try_read() {
        std::shared_lock lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock()) return std::nullopt;
        return checked(Read(this, std::move(lock)));
    }
    bool poisoned() const { return poisoned_; }
    void poison() { poisoned_ = true; }

private:
    template <class A>
    std::optional<A> checked(A access) {
        if (poisoned_) return std::nullopt;
        return std::optional<A>(std::move(access));
    }
    std::shared_mutex mutex_;
    T value_{};
    std::atomic<bool> poisoned_{false};
};

}  // namespace yat
