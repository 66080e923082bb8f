// The defaults of the service hooks through which a lower layer reaches a higher one. Each
// default does the least the lower layer needs alone and says in the trace that it was
// reached ("pending: Name"), as the weak least bodies of subsystems not built yet do, so that
// a hook whose layer forgot to install it shows. Every service table lists its hooks once, in
// the order of its fields: the defaults, the names and the layer whose call each one is come
// from that one list.
#pragma once

#include <cstddef>

#include "qklib.h"

// One hook of a service table: its field name and the layer (or the part of one) that puts
// its own call in.
struct ServiceHookInfo {
  const char* name;
  const char* owner;
};

namespace servicehooks_detail {

template <size_t N>
struct HookName {
  char text[N];
  constexpr HookName(const char (&s)[N]) {
    for (size_t i = 0; i < N; ++i) text[i] = s[i];
  }
};

template <HookName Name, auto Least>
struct Pending;

template <HookName Name, class R, class... A, R (*Least)(A...)>
struct Pending<Name, Least> {
  static R Call(A... arguments) {
    DebugTraceQk("pending: %s", Name.text);
    return Least(arguments...);
  }
};

}  // namespace servicehooks_detail

// The traced default of hook name doing what least does.
#define PENDING_HOOK(name, least) servicehooks_detail::Pending<#name, least>::Call

// Of a hook list X(name, least, owner): the designated initializer of the defaults and the
// entry of the information table.
#define SERVICE_HOOK_DEFAULT(name, least, owner) .name = PENDING_HOOK(name, least),
#define SERVICE_HOOK_INFO(name, least, owner) {#name, owner},

// The tables of service Name (NameCalls): the defaults NameDefaults, the live NameS (starting
// as the defaults), the information NameHooks with its NameHookCount; list is the hook list.
#define DEFINE_SERVICE_HOOKS(Name, list)                                                   \
  const Name##Calls Name##Defaults = {list(SERVICE_HOOK_DEFAULT)};                         \
  Name##Calls Name##s = Name##Defaults;                                                    \
  const ServiceHookInfo Name##Hooks[] = {list(SERVICE_HOOK_INFO)};                         \
  const size_t Name##HookCount = sizeof Name##Hooks / sizeof Name##Hooks[0];               \
  static_assert(sizeof Name##Hooks / sizeof Name##Hooks[0] * sizeof(void (*)()) == sizeof(Name##Calls), \
                "every hook of " #Name " is listed")
