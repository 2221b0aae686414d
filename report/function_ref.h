// A non-owning reference to a callable, cheap to pass and to call.
#ifndef STRINGS_REPORT_FUNCTION_REF_H_
#define STRINGS_REPORT_FUNCTION_REF_H_

#include <memory>
#include <type_traits>
#include <utility>

namespace strings {

template <class Signature>
class FunctionRef;

// REQUIRES: the referenced callable outlives every call through the ref.
template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> &&
           std::is_invocable_r_v<R, F&, Args...>) FunctionRef(F&& f)
  noexcept  // NOLINT(google-explicit-constructor)
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* object, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(object))(std::forward<Args>(args)...);
        }) {}

  R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void* object_;
  R (*call_)(void*, Args...);
};

}  // namespace strings

#endif  // STRINGS_REPORT_FUNCTION_REF_H_
