#pragma once
// The channels work reports through: one text (an error channel or any
// one-text signal), or a status text with a percentage. Every unit that
// reports progress takes a ProgressChannel; there is no second alias.
#include <QString>
#include <functional>
#include <utility>

// A channel that carries one text: an error channel or any one-text signal.
using TextChannel = std::function<void(const QString&)>;
// A progress channel: status text and percent 0..100.
using ProgressChannel = std::function<void(const QString&, int)>;

// A callable that emits a signal of obj; safe to call from any thread as long
// as obj outlives the caller (Qt queues the delivery to obj's thread).
template <class Obj, class... SignalArgs> auto emitterOf(Obj* obj, void (Obj::*signal)(SignalArgs...)) {
    return [obj, signal](auto&&... args) { (obj->*signal)(std::forward<decltype(args)>(args)...); };
}
