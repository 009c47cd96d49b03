// A mutex over a value that poisons itself when its holder unwinds with an
// exception; every later lock is then refused for good.
#pragma once

#include <exception>
#include <expected>
#include <mutex>
#include <type_traits>
#include <string>
#include <utility>

namespace fw {

template <class R>
inline constexpr bool is_expected = false;
template <class T>
inline constexpr bool is_expected<std::expected<T, std::string>> = true;

template <class T>
class PoisonLock {
public:
    class Guard {
    public:
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)),
              exceptions_(other.exceptions_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
        }

    private:
        friend class PoisonLock;
        Guard(PoisonLock* owner, std::unique_lock<std::mutex> lock)
            : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
        PoisonLock* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    // `poisoned_text` is what every lock answers once a holder has failed;
    // the value is made of the rest.
    template <class... A>
    explicit PoisonLock(std::string poisoned_text, A&&... a)
        : poisoned_text_(std::move(poisoned_text)), value_(std::forward<A>(a)...) {}

    // The guard, or the poisoned text once a holder has failed.
    std::expected<Guard, std::string> lock() {
        std::unique_lock<std::mutex> l(mutex_);
        if (poisoned_) return std::unexpected(poisoned_text_);
        return Guard(this, std::move(l));
    }

    // Runs `f` on the value under the lock: its result (a Result of its own
    // is passed on as it is), or the poisoned text.
    template <class F>
    auto with(F&& f) {
        using R = std::invoke_result_t<F&, T&>;
        using Out = std::conditional_t<is_expected<R>, R, std::expected<R, std::string>>;
        auto held = lock();
        if (!held) return Out(std::unexpect, std::move(held).error());
        if constexpr (std::is_void_v<R>) {
            f(**held);
            return Out();
        } else {
            return Out(f(**held));
        }
    }

    bool poisoned() const {
        std::lock_guard<std::mutex> l(mutex_);
        return poisoned_;
    }

private:
    mutable std::mutex mutex_;
    bool poisoned_ = false;
    const std::string poisoned_text_;
    T value_;
};

}  // namespace fw
