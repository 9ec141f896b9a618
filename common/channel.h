#pragma once
// Unbounded channels between threads: any number of senders, one receiver.
//
//   auto [tx, rx] = yat::make_channel<Job>();
//   tx.send(job);                 // false once the receiver is gone
//   auto got = rx.recv_until(deadline);
//   if (got) use(*got); else if (got.closed()) ...;
//
// A channel is closed for the receiver when every sender is gone (after the
// queued messages are taken), and closed for senders when the receiver is gone
// or called close(). `select_until` waits on several receivers at once, so one
// thread can serve requests, worker events and a periodic deadline together.
// `make_reply_channel` is the one-shot form for answering a single request.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace yat {

using ChannelClock = std::chrono::steady_clock;

enum class RecvStatus { Ok, Timeout, Closed };

// What a receive gave: a message, or why there is none.
template <class T>
class Received {
public:
    Received(T value) : status_(RecvStatus::Ok), value_(std::move(value)) {}
    Received(RecvStatus status) : status_(status) {}

    RecvStatus status() const { return status_; }
    bool ok() const { return status_ == RecvStatus::Ok; }
    bool timed_out() const { return status_ == RecvStatus::Timeout; }
    bool closed() const { return status_ == RecvStatus::Closed; }
    explicit operator bool() const { return ok(); }

    T& operator*() & { return *value_; }
    T&& operator*() && { return std::move(*value_); }
    T* operator->() { return &*value_; }

private:
    RecvStatus status_;
    std::optional<T> value_;
};

namespace channel_detail {

// Shared by the receivers of one select: a sender that makes one of them ready
// raises the flag, so the waiting thread wakes without polling.
struct Waker {
    std::mutex m;
    std::condition_variable cv;
    bool raised = false;

    void raise() {
        {
            std::lock_guard lock(m);
            raised = true;
        }
        cv.notify_one();
    }
};

template <class T>
struct State {
    std::mutex m;
    std::condition_variable cv;
    std::deque<T> queue;
    std::size_t senders = 1;
    bool receiver_gone = false;
    std::shared_ptr<Waker> waker;  // set by the receiver's select

    // Called with `m` held, after a change the receiver must see.
    void wake_locked() {
        cv.notify_one();
        if (waker) waker->raise();
    }
};

}  // namespace channel_detail

template <class T>
class Receiver;

template <class T>
class Sender {
public:
    Sender() = default;
    Sender(const Sender& o) : s_(o.s_) { add_ref(); }
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender o) noexcept {
        std::swap(s_, o.s_);
        return *this;
    }
    ~Sender() { reset(); }

    // Queues the message; false (message dropped) when the receiver is gone.
    bool send(T value) const {
        if (!s_) return false;
        std::lock_guard lock(s_->m);
        if (s_->receiver_gone) return false;
        s_->queue.push_back(std::move(value));
        s_->wake_locked();
        return true;
    }

    // Lets go of this end; when it was the last sender the receiver sees the close.
    void reset() {
        if (!s_) return;
        {
            std::lock_guard lock(s_->m);
            if (--s_->senders == 0) s_->wake_locked();
        }
        s_.reset();
    }

    bool valid() const { return s_ != nullptr; }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();
    explicit Sender(std::shared_ptr<channel_detail::State<T>> s) : s_(std::move(s)) {}
    void add_ref() {
        if (!s_) return;
        std::lock_guard lock(s_->m);
        ++s_->senders;
    }

    std::shared_ptr<channel_detail::State<T>> s_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
        if (this != &o) {
            close();
            s_ = std::move(o.s_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // Waits for a message; Closed once the queue is empty and no sender is left.
    Received<T> recv() { return recv_until(ChannelClock::time_point::max()); }

    Received<T> recv_until(ChannelClock::time_point deadline) {
        if (!s_) return RecvStatus::Closed;
        std::unique_lock lock(s_->m);
        for (;;) {
            if (!s_->queue.empty()) return take_locked();
            if (s_->senders == 0) return RecvStatus::Closed;
            if (deadline == ChannelClock::time_point::max()) {
                s_->cv.wait(lock);
            } else if (s_->cv.wait_until(lock, deadline) == std::cv_status::timeout) {
                if (!s_->queue.empty()) return take_locked();
                return s_->senders == 0 ? RecvStatus::Closed : RecvStatus::Timeout;
            }
        }
    }

    template <class Rep, class Period>
    Received<T> recv_for(std::chrono::duration<Rep, Period> limit) {
        return recv_until(ChannelClock::now() + limit);
    }

    // Timeout here means "nothing queued right now".
    Received<T> try_recv() {
        if (!s_) return RecvStatus::Closed;
        std::lock_guard lock(s_->m);
        if (!s_->queue.empty()) return take_locked();
        return s_->senders == 0 ? RecvStatus::Closed : RecvStatus::Timeout;
    }

    // A message is queued, or the channel is closed: a receive would not wait.
    bool ready() const {
        if (!s_) return true;
        std::lock_guard lock(s_->m);
        return !s_->queue.empty() || s_->senders == 0;
    }

    // Refuses further sends and drops what is queued.
    void close() {
        if (!s_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(s_->m);
            s_->receiver_gone = true;
            s_->waker.reset();
            dropped.swap(s_->queue);
        }
        s_.reset();
    }

    bool valid() const { return s_ != nullptr; }

    // For select_until: routes this channel's wake-ups to `waker`.
    void attach(const std::shared_ptr<channel_detail::Waker>& waker) {
        if (!s_) return;
        std::lock_guard lock(s_->m);
        s_->waker = waker;
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();
    explicit Receiver(std::shared_ptr<channel_detail::State<T>> s) : s_(std::move(s)) {}

    Received<T> take_locked() {
        T value = std::move(s_->queue.front());
        s_->queue.pop_front();
        return Received<T>(std::move(value));
    }

    std::shared_ptr<channel_detail::State<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto s = std::make_shared<channel_detail::State<T>>();
    return {Sender<T>(s), Receiver<T>(s)};
}

// Waits until one of `receivers` is ready (a message or its close) or the
// deadline passes. Returns the index of the first ready receiver in argument
// order, or nothing on time-out. The caller then receives from that one.
template <class... R>
std::optional<std::size_t> select_until(ChannelClock::time_point deadline, R&... receivers) {
    static_assert(sizeof...(R) > 0);
    auto waker = std::make_shared<channel_detail::Waker>();
    (receivers.attach(waker), ...);
    for (;;) {
        {
            std::lock_guard lock(waker->m);
            waker->raised = false;
        }
        std::size_t index = 0;
        std::optional<std::size_t> ready;
        ((ready || !receivers.ready() ? void(++index) : void(ready = index)), ...);
        if (ready) return ready;
        std::unique_lock lock(waker->m);
        if (deadline == ChannelClock::time_point::max()) {
            waker->cv.wait(lock, [&] { return waker->raised; });
        } else if (!waker->cv.wait_until(lock, deadline, [&] { return waker->raised; })) {
            lock.unlock();
            index = 0;
            ((ready || !receivers.ready() ? void(++index) : void(ready = index)), ...);
            return ready;
        }
    }
}

// One-shot reply: the answering side sends at most one message.
template <class T>
class ReplySender {
public:
    ReplySender() = default;
    explicit ReplySender(Sender<T> tx) : tx_(std::move(tx)) {}
    ReplySender(ReplySender&&) noexcept = default;
    ReplySender& operator=(ReplySender&&) noexcept = default;
    ReplySender(const ReplySender&) = delete;
    ReplySender& operator=(const ReplySender&) = delete;

    // False when the asking side stopped waiting; the value is then dropped.
    bool send(T value) {
        bool delivered = tx_.send(std::move(value));
        tx_.reset();
        return delivered;
    }
    bool valid() const { return tx_.valid(); }

private:
    Sender<T> tx_;
};

template <class T>
class ReplyReceiver {
public:
    ReplyReceiver() = default;
    explicit ReplyReceiver(Receiver<T> rx) : rx_(std::move(rx)) {}

    // Closed when the answering side went away without a reply.
    Received<T> recv_until(ChannelClock::time_point deadline) { return rx_.recv_until(deadline); }
    template <class Rep, class Period>
    Received<T> recv_for(std::chrono::duration<Rep, Period> limit) {
        return rx_.recv_for(limit);
    }
    Received<T> recv() { return rx_.recv(); }
    Received<T> try_recv() { return rx_.try_recv(); }
    // The reply is there, or will never come: a receive would not wait.
    bool ready() const { return rx_.ready(); }

private:
    Receiver<T> rx_;
};

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply_channel() {
    auto [tx, rx] = make_channel<T>();
    return {ReplySender<T>(std::move(tx)), ReplyReceiver<T>(std::move(rx))};
}

}  // namespace yat
