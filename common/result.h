#pragma once
// A value or the error of what went wrong: failures cross module seams as values.
// The error is an Error, or a module's own record of a failure (its kind and
// facts) that the calling program words.
#include <concepts>
#include <string>
#include <utility>
#include <variant>

#include "common/error.h"

namespace yat {

template <class T, class E = Error>
class Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    // The error's own text; `failure()` has its kind and causes too.
    const std::string& error() const
        requires std::same_as<E, Error>
    {
        return std::get<1>(v_).message;
    }
    const E& failure() const { return std::get<1>(v_); }

private:
    std::variant<T, E> v_;
};

struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

}  // namespace yat
