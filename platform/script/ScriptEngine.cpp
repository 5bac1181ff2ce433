#include "platform/script/ScriptEngine.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "duktape.h"
#include "platform/os/AsciiCase.h"

namespace platform::script {

using automation::IDispatch;
using automation::Ref;
using automation::TDispatchMember;
using automation::TInvokeKind;
using automation::TMemberKind;
using automation::TVariant;

namespace {

using Clock = std::chrono::steady_clock;

struct THeapState;

// What a script object handed to native code keeps of its engine: cleared when the heap goes.
struct TEngineLink {
  THeapState* state = nullptr;
  duk_context* ctx = nullptr;
};

struct TModule {
  std::string name;
  duk_context* ctx;  // a thread of the heap, kept alive by the heap stash
};

struct TAddedObject {
  std::string name;
  Ref<IDispatch> object;
  bool addMembers;
};

// What the engine's allocator and time-out check see as the heap's user data.
struct THeapState {
  Clock::time_point deadline = Clock::time_point::max();
  bool timedOut = false;
  size_t used = 0;
  size_t limit = 0;
  std::chrono::milliseconds timeout{0};
  std::vector<TNativeFunction> natives;
  std::vector<TModule> modules;
  std::vector<TAddedObject> objects;
  std::shared_ptr<TEngineLink> link = std::make_shared<TEngineLink>();
  int lastObjectId = 0;
};

// Hidden keys (Duktape's hidden symbols, out of the scripts' reach).
constexpr const char* kDispatchKey =
    "\xFF"
    "dispatch";  // wrapper target: the IDispatch*
constexpr const char* kTargetKey =
    "\xFF"
    "target";  // member function: the wrapper target
constexpr const char* kNameKey =
    "\xFF"
    "name";  // member function: the member's name
constexpr const char* kHandlerKey =
    "\xFF"
    "handler";  // heap stash: the wrappers' traps
constexpr const char* kModulesKey =
    "\xFF"
    "modules";  // heap stash: the modules' threads
constexpr const char* kObjectsKey =
    "\xFF"
    "objects";  // heap stash: script objects lent out

// Each block carries its size in front, so that the heap's total can be kept.
constexpr size_t kHeader = alignof(std::max_align_t);

size_t& BlockSize(void* userPointer) {
  return *reinterpret_cast<size_t*>(static_cast<char*>(userPointer) - kHeader);
}

void* Allocate(void* udata, duk_size_t size) {
  auto& state = *static_cast<THeapState*>(udata);
  if (size == 0 || size > state.limit - state.used) return nullptr;
  void* block = std::malloc(kHeader + size);
  if (block == nullptr) return nullptr;
  state.used += size;
  *static_cast<size_t*>(block) = size;
  return static_cast<char*>(block) + kHeader;
}

void Free(void* udata, void* pointer) {
  if (pointer == nullptr) return;
  auto& state = *static_cast<THeapState*>(udata);
  state.used -= BlockSize(pointer);
  std::free(static_cast<char*>(pointer) - kHeader);
}

void* Reallocate(void* udata, void* pointer, duk_size_t size) {
  if (pointer == nullptr) return Allocate(udata, size);
  if (size == 0) {
    Free(udata, pointer);
    return nullptr;
  }
  auto& state = *static_cast<THeapState*>(udata);
  const size_t old = BlockSize(pointer);
  if (size > old && size - old > state.limit - state.used) return nullptr;
  void* block = std::realloc(static_cast<char*>(pointer) - kHeader, kHeader + size);
  if (block == nullptr) return nullptr;
  state.used = state.used - old + size;
  *static_cast<size_t*>(block) = size;
  return static_cast<char*>(block) + kHeader;
}

// Reached only for an error outside every protected call, which the engine never makes.
[[noreturn]] void Fatal(void*, const char* message) {
  std::fprintf(stderr, "script engine: fatal error: %s\n", message ? message : "");
  std::abort();
}

THeapState& StateOf(duk_context* ctx) {
  duk_memory_functions functions;
  duk_get_memory_functions(ctx, &functions);
  return *static_cast<THeapState*>(functions.udata);
}

TScriptValue ValueAt(duk_context* ctx, duk_idx_t index) {
  switch (duk_get_type(ctx, index)) {
    case DUK_TYPE_NONE:
    case DUK_TYPE_UNDEFINED:
    case DUK_TYPE_NULL:
      return std::monostate{};
    case DUK_TYPE_BOOLEAN:
      return static_cast<bool>(duk_get_boolean(ctx, index));
    case DUK_TYPE_NUMBER:
      return static_cast<double>(duk_get_number(ctx, index));
    default: {
      duk_size_t length = 0;
      const char* text = duk_safe_to_lstring(ctx, index, &length);
      return std::string(text, length);
    }
  }
}

void PushValue(duk_context* ctx, const TScriptValue& value) {
  if (std::holds_alternative<bool>(value))
    duk_push_boolean(ctx, std::get<bool>(value));
  else if (std::holds_alternative<double>(value))
    duk_push_number(ctx, std::get<double>(value));
  else if (const auto* text = std::get_if<std::string>(&value))
    duk_push_lstring(ctx, text->data(), text->size());
  else
    duk_push_null(ctx);
}

duk_ret_t CallNative(duk_context* ctx) {
  THeapState& state = StateOf(ctx);
  const TNativeFunction& function = state.natives.at(duk_get_current_magic(ctx));
  std::vector<TScriptValue> args;
  for (duk_idx_t i = 0, n = duk_get_top(ctx); i < n; ++i) args.push_back(ValueAt(ctx, i));
  TScriptValue result;
  try {
    result = function(args);
  } catch (const std::exception& e) {
    (void)duk_error(ctx, DUK_ERR_ERROR, "%s", e.what());
  }
  PushValue(ctx, result);
  return 1;
}

// Runs body as a protected call; a script error becomes EScriptError (EScriptTimeout when the
// time-out check stopped it). body leaves the stack as it found it.
template <class Body>
void Protected(duk_context* ctx, Body body) {
  auto call = [](duk_context* c, void* udata) -> duk_ret_t {
    (*static_cast<Body*>(udata))(c);
    return 0;
  };
  if (duk_safe_call(ctx, call, &body, 0, 1) == DUK_EXEC_SUCCESS) {
    duk_pop(ctx);
    return;
  }
  std::string message = duk_safe_to_string(ctx, -1);
  duk_pop(ctx);
  const THeapState& state = StateOf(ctx);
  if (state.timedOut && Clock::now() >= state.deadline) throw EScriptTimeout(message);
  throw EScriptError(message);
}

// Protected under the time limit. A run inside another (a script calling native code that calls
// a script) keeps the outer deadline when that comes first.
template <class Body>
void Bounded(duk_context* ctx, Body body) {
  THeapState& state = StateOf(ctx);
  const Clock::time_point outer = state.deadline;
  if (outer == Clock::time_point::max()) state.timedOut = false;
  if (state.timeout.count() >= 0) state.deadline = std::min(outer, Clock::now() + state.timeout);
  try {
    Protected(ctx, body);
  } catch (...) {
    state.deadline = outer;
    throw;
  }
  state.deadline = outer;
}

// Raises the exception as a script Error carrying its message.
[[noreturn]] void ThrowToScript(duk_context* ctx, const std::exception& e) {
  (void)duk_error(ctx, DUK_ERR_ERROR, "%s", e.what());
  std::abort();  // duk_error does not return
}

void PushVariant(duk_context* ctx, const TVariant& value);
TVariant VariantAt(duk_context* ctx, duk_idx_t index);

std::vector<TVariant> ArgumentsOf(duk_context* ctx, duk_idx_t first) {
  std::vector<TVariant> args;
  for (duk_idx_t i = first, n = duk_get_top(ctx); i < n; ++i) args.push_back(VariantAt(ctx, i));
  return args;
}

// ---- Native objects seen by scripts ------------------------------------------------------
//
// A native object is a Proxy whose target holds the IDispatch* (one reference, given back by
// the target's finalizer). Member functions keep the target and the member's name.

IDispatch* DispatchOfTarget(duk_context* ctx, duk_idx_t target) {
  duk_get_prop_string(ctx, target, kDispatchKey);
  auto* object = static_cast<IDispatch*>(duk_get_pointer(ctx, -1));
  duk_pop(ctx);
  return object;
}

duk_ret_t FinalizeTarget(duk_context* ctx) {
  if (IDispatch* object = DispatchOfTarget(ctx, 0)) {
    duk_push_pointer(ctx, nullptr);
    duk_put_prop_string(ctx, 0, kDispatchKey);
    object->Release();
  }
  return 0;
}

// Invokes the member on behalf of a script; a failure becomes a script Error.
void InvokeForScript(duk_context* ctx, IDispatch* object, const std::string& name, TInvokeKind kind,
                     const std::vector<TVariant>& args) {
  if (object == nullptr) (void)duk_error(ctx, DUK_ERR_TYPE_ERROR, "the object is gone");
  TVariant result;
  try {
    result = object->Invoke(name, kind, args);
  } catch (const std::exception& e) {
    ThrowToScript(ctx, e);
  }
  PushVariant(ctx, result);
}

// The wrapper target and member name of the running member function.
std::pair<IDispatch*, std::string> CurrentMember(duk_context* ctx) {
  duk_push_current_function(ctx);
  duk_get_prop_string(ctx, -1, kNameKey);
  std::string name = duk_get_string(ctx, -1);
  duk_get_prop_string(ctx, -2, kTargetKey);
  IDispatch* object = DispatchOfTarget(ctx, -1);
  duk_pop_3(ctx);
  return {object, std::move(name)};
}

duk_ret_t CallMethod(duk_context* ctx) {
  const auto [object, name] = CurrentMember(ctx);
  InvokeForScript(ctx, object, name, TInvokeKind::Method, ArgumentsOf(ctx, 0));
  return 1;
}

duk_ret_t GetProperty(duk_context* ctx) {
  const auto [object, name] = CurrentMember(ctx);
  InvokeForScript(ctx, object, name, TInvokeKind::PropertyGet, {});
  return 1;
}

duk_ret_t PutProperty(duk_context* ctx) {
  const auto [object, name] = CurrentMember(ctx);
  InvokeForScript(ctx, object, name, TInvokeKind::PropertyPut, {VariantAt(ctx, 0)});
  return 0;
}

// Pushes a function running `call` for the member of the wrapper target at index target.
void PushMemberFunction(duk_context* ctx, duk_idx_t target, const std::string& name,
                        duk_c_function call, duk_idx_t argCount) {
  target = duk_normalize_index(ctx, target);
  duk_push_c_function(ctx, call, argCount);
  duk_dup(ctx, target);
  duk_put_prop_string(ctx, -2, kTargetKey);
  duk_push_lstring(ctx, name.data(), name.size());
  duk_put_prop_string(ctx, -2, kNameKey);
}

std::optional<TDispatchMember> FindMemberForScript(duk_context* ctx, IDispatch* object,
                                                   const std::string& name) {
  if (object == nullptr) return std::nullopt;
  try {
    return object->FindMember(name);
  } catch (const std::exception& e) {
    ThrowToScript(ctx, e);
  }
}

// Proxy trap get(target, key): a method's function (made once per target), a property's value,
// or what the plain target has under the key (toString and the like).
duk_ret_t TrapGet(duk_context* ctx) {
  if (duk_is_string(ctx, 1) && !duk_is_symbol(ctx, 1)) {
    const std::string key = duk_get_string(ctx, 1);
    IDispatch* object = DispatchOfTarget(ctx, 0);
    if (const auto member = FindMemberForScript(ctx, object, key)) {
      if (member->Kind == TMemberKind::Property) {
        InvokeForScript(ctx, object, member->Name, TInvokeKind::PropertyGet, {});
        return 1;
      }
      const std::string cacheKey =
          "\xFF"
          "m" +
          os::AsciiLowerCase(member->Name);
      if (!duk_get_prop_lstring(ctx, 0, cacheKey.data(), cacheKey.size())) {
        duk_pop(ctx);
        PushMemberFunction(ctx, 0, member->Name, CallMethod, DUK_VARARGS);
        duk_dup_top(ctx);
        duk_put_prop_lstring(ctx, 0, cacheKey.data(), cacheKey.size());
      }
      return 1;
    }
    duk_dup(ctx, 1);
    if (!duk_has_prop(ctx, 0))
      (void)duk_error(ctx, DUK_ERR_TYPE_ERROR, "Object doesn't support this property or method: %s",
                      key.c_str());
  }
  duk_dup(ctx, 1);
  duk_get_prop(ctx, 0);
  return 1;
}

// Proxy trap set(target, key, value): puts a property; anything else is refused.
duk_ret_t TrapSet(duk_context* ctx) {
  const std::string key = duk_is_string(ctx, 1) ? duk_get_string(ctx, 1) : "";
  IDispatch* object = DispatchOfTarget(ctx, 0);
  const auto member = FindMemberForScript(ctx, object, key);
  if (!member || member->Kind != TMemberKind::Property)
    (void)duk_error(ctx, DUK_ERR_TYPE_ERROR, "Object doesn't support this property or method: %s",
                    key.c_str());
  InvokeForScript(ctx, object, member->Name, TInvokeKind::PropertyPut, {VariantAt(ctx, 2)});
  duk_push_true(ctx);
  return 1;
}

// Proxy trap has(target, key).
duk_ret_t TrapHas(duk_context* ctx) {
  bool found = false;
  if (duk_is_string(ctx, 1) && !duk_is_symbol(ctx, 1))
    found = FindMemberForScript(ctx, DispatchOfTarget(ctx, 0), duk_get_string(ctx, 1)).has_value();
  if (!found) {
    duk_dup(ctx, 1);
    found = duk_has_prop(ctx, 0);
  }
  duk_push_boolean(ctx, found);
  return 1;
}

// Pushes the heap stash's object under key, making it on first use.
void PushStashObject(duk_context* ctx, const char* key, void (*make)(duk_context*)) {
  duk_push_heap_stash(ctx);
  if (!duk_get_prop_string(ctx, -1, key)) {
    duk_pop(ctx);
    make(ctx);
    duk_dup_top(ctx);
    duk_put_prop_string(ctx, -3, key);
  }
  duk_remove(ctx, -2);
}

void MakeHandler(duk_context* ctx) {
  duk_push_object(ctx);
  duk_push_c_function(ctx, TrapGet, 3);
  duk_put_prop_string(ctx, -2, "get");
  duk_push_c_function(ctx, TrapSet, 4);
  duk_put_prop_string(ctx, -2, "set");
  duk_push_c_function(ctx, TrapHas, 2);
  duk_put_prop_string(ctx, -2, "has");
}

void MakeObject(duk_context* ctx) { duk_push_object(ctx); }
void MakeArray(duk_context* ctx) { duk_push_array(ctx); }

// Pushes the wrapper target of a native object (without its Proxy).
void PushTarget(duk_context* ctx, IDispatch* object) {
  duk_push_object(ctx);
  object->AddRef();
  duk_push_pointer(ctx, object);
  duk_put_prop_string(ctx, -2, kDispatchKey);
  duk_push_c_function(ctx, FinalizeTarget, 1);
  duk_set_finalizer(ctx, -2);
}

// Replaces the target on top of the stack with its Proxy.
void WrapTarget(duk_context* ctx) {
  PushStashObject(ctx, kHandlerKey, MakeHandler);
  duk_push_proxy(ctx, 0);
}

// ---- Script objects seen by native code --------------------------------------------------

// A script object lent to native code, kept in the heap stash under its id until the last
// reference goes.
class TScriptObject final : public automation::TInterfacedObject<IDispatch> {
 public:
  TScriptObject(std::shared_ptr<TEngineLink> link, int id) : link_(std::move(link)), id_(id) {}

  bool BelongsTo(const THeapState& state) const { return link_->state == &state; }
  // Pushes the script object.
  void Push(duk_context* ctx) const {
    PushStashObject(ctx, kObjectsKey, MakeObject);
    duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(id_));
    duk_remove(ctx, -2);
  }

  std::optional<TDispatchMember> FindMember(std::string_view name) const override {
    std::optional<TDispatchMember> found;
    WithObject([&](duk_context* ctx) {
      if (const auto key = KeyOf(ctx, name)) {
        duk_get_prop_lstring(ctx, -1, key->data(), key->size());
        found = TDispatchMember{
            *key, duk_is_function(ctx, -1) ? TMemberKind::Method : TMemberKind::Property};
        duk_pop(ctx);
      }
    });
    return found;
  }

  std::vector<TDispatchMember> Members() const override {
    std::vector<TDispatchMember> members;
    WithObject([&](duk_context* ctx) {
      duk_enum(ctx, -1, DUK_ENUM_OWN_PROPERTIES_ONLY);
      while (duk_next(ctx, -1, 1)) {
        members.push_back({duk_safe_to_string(ctx, -2),
                           duk_is_function(ctx, -1) ? TMemberKind::Method : TMemberKind::Property});
        duk_pop_2(ctx);
      }
      duk_pop(ctx);
    });
    return members;
  }

  // A method call, a property get (a function property with arguments is called) or put. The
  // empty name stands for the object itself: a function is called.
  TVariant Invoke(std::string_view name, TInvokeKind kind,
                  const std::vector<TVariant>& args) override {
    return automation::InvokeAcrossDispatch([&] {
      TVariant result;
      WithObject([&](duk_context* ctx) {
        const std::string key = KeyOf(ctx, name).value_or(std::string(name));
        if (kind == TInvokeKind::PropertyPut) {
          if (args.empty()) (void)duk_error(ctx, DUK_ERR_TYPE_ERROR, "no value to put");
          PushVariant(ctx, args.back());
          duk_put_prop_lstring(ctx, -2, key.data(), key.size());
          return;
        }
        if (key.empty())
          duk_dup_top(ctx);
        else
          duk_get_prop_lstring(ctx, -1, key.data(), key.size());
        const bool call =
            kind == TInvokeKind::Method || (duk_is_function(ctx, -1) && !args.empty());
        if (call) {
          if (!duk_is_function(ctx, -1))
            (void)duk_error(ctx, DUK_ERR_TYPE_ERROR, "%s is not a function", key.c_str());
          duk_dup(ctx, -2);  // this
          for (const TVariant& arg : args) PushVariant(ctx, arg);
          duk_call_method(ctx, static_cast<duk_idx_t>(args.size()));
        }
        result = VariantAt(ctx, -1);
        duk_pop(ctx);
      });
      return result;
    });
  }

 protected:
  ~TScriptObject() override {
    if (duk_context* ctx = link_->ctx) {
      PushStashObject(ctx, kObjectsKey, MakeObject);
      duk_del_prop_index(ctx, -1, static_cast<duk_uarridx_t>(id_));
      duk_pop(ctx);
    }
  }

 private:
  // Runs body, bounded by the time limit, with the object on top of the stack.
  template <class Body>
  void WithObject(Body body) const {
    duk_context* ctx = link_->ctx;
    if (ctx == nullptr) throw EScriptError("The script engine of this object has been closed");
    Bounded(ctx, [&](duk_context* c) {
      Push(c);
      body(c);
      duk_pop(c);
    });
  }

  // The object's key spelled name, else the first enumerable key equal to it in any case.
  static std::optional<std::string> KeyOf(duk_context* ctx, std::string_view name) {
    duk_push_lstring(ctx, name.data(), name.size());
    if (duk_has_prop(ctx, -2)) return std::string(name);
    std::optional<std::string> found;
    duk_enum(ctx, -1, 0);
    while (!found && duk_next(ctx, -1, 0)) {
      if (os::SameAsciiText(duk_safe_to_string(ctx, -1), name)) found = duk_get_string(ctx, -1);
      duk_pop(ctx);
    }
    duk_pop(ctx);
    return found;
  }

  std::shared_ptr<TEngineLink> link_;
  int id_;
};

TVariant VariantAt(duk_context* ctx, duk_idx_t index) {
  switch (duk_get_type(ctx, index)) {
    case DUK_TYPE_NONE:
    case DUK_TYPE_UNDEFINED:
      return {};
    case DUK_TYPE_NULL:
      return automation::TNull{};
    case DUK_TYPE_BOOLEAN:
      return static_cast<bool>(duk_get_boolean(ctx, index));
    case DUK_TYPE_NUMBER: {
      const double number = duk_get_number(ctx, index);
      if (number >= INT32_MIN && number <= INT32_MAX && number == static_cast<std::int32_t>(number))
        return static_cast<std::int32_t>(number);
      return number;
    }
    case DUK_TYPE_OBJECT: {
      if (IDispatch* object = DispatchOfTarget(ctx, index)) return Ref<IDispatch>(object);
      THeapState& state = StateOf(ctx);
      const int id = ++state.lastObjectId;
      duk_dup(ctx, index);
      PushStashObject(ctx, kObjectsKey, MakeObject);
      duk_swap_top(ctx, -2);
      duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(id));
      duk_pop(ctx);
      return Ref<IDispatch>(automation::MakeRef<TScriptObject>(state.link, id));
    }
    default: {
      duk_size_t length = 0;
      const char* text = duk_safe_to_lstring(ctx, index, &length);
      return std::string(text, length);
    }
  }
}

void PushVariant(duk_context* ctx, const TVariant& value) {
  struct {
    duk_context* ctx;
    void operator()(std::monostate) const { duk_push_undefined(ctx); }
    void operator()(automation::TNull) const { duk_push_null(ctx); }
    void operator()(bool value) const { duk_push_boolean(ctx, value); }
    void operator()(std::int32_t value) const { duk_push_int(ctx, value); }
    void operator()(double value) const { duk_push_number(ctx, value); }
    void operator()(const std::string& value) const {
      duk_push_lstring(ctx, value.data(), value.size());
    }
    void operator()(const Ref<IDispatch>& object) const {
      const auto* script = dynamic_cast<const TScriptObject*>(object.get());
      if (script != nullptr && script->BelongsTo(StateOf(ctx))) {
        script->Push(ctx);
        return;
      }
      PushTarget(ctx, object.get());
      WrapTarget(ctx);
    }
  } visit{ctx};
  std::visit(visit, value.Value());
}

// Defines the added object, and its members when asked, in the global object of a module.
void DefineObject(duk_context* ctx, const TAddedObject& added,
                  const std::vector<TDispatchMember>& members) {
  Protected(ctx, [&](duk_context* c) {
    duk_push_global_object(c);
    PushTarget(c, added.object.get());
    for (const TDispatchMember& member : members) {
      duk_push_lstring(c, member.Name.data(), member.Name.size());
      if (member.Kind == TMemberKind::Method) {
        PushMemberFunction(c, -2, member.Name, CallMethod, DUK_VARARGS);
        duk_def_prop(c, -4,
                     DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE |
                         DUK_DEFPROP_SET_CONFIGURABLE | DUK_DEFPROP_SET_ENUMERABLE);
      } else {
        PushMemberFunction(c, -2, member.Name, GetProperty, 0);
        PushMemberFunction(c, -3, member.Name, PutProperty, 1);
        duk_def_prop(c, -5,
                     DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_HAVE_SETTER |
                         DUK_DEFPROP_SET_CONFIGURABLE | DUK_DEFPROP_SET_ENUMERABLE);
      }
    }
    WrapTarget(c);
    duk_put_prop_lstring(c, -2, added.name.data(), added.name.size());
    duk_pop(c);
  });
}

// Calls the global function `name` of the thread ctx, push and read converting the values.
template <class Value, void (*push)(duk_context*, const Value&),
          Value (*read)(duk_context*, duk_idx_t)>
Value CallGlobal(duk_context* ctx, const std::string& name, const std::vector<Value>& args) {
  Value result;
  Bounded(ctx, [&](duk_context* c) {
    duk_get_global_lstring(c, name.data(), name.size());
    if (!duk_is_function(c, -1))
      (void)duk_error(c, DUK_ERR_TYPE_ERROR, "%s is not a function", name.c_str());
    for (const Value& arg : args) push(c, arg);
    duk_call(c, static_cast<duk_idx_t>(args.size()));
    result = read(c, -1);
    duk_pop(c);
  });
  return result;
}

// Calls the global function `name` of the thread ctx with args as its parameters and, as its
// `this`, an array holding them: what the procedure leaves in that array's elements comes back
// in args once it has returned.
TVariant RunProcedure(duk_context* ctx, const std::string& name, std::vector<TVariant>& args) {
  TVariant result;
  Bounded(ctx, [&](duk_context* c) {
    const duk_idx_t array = duk_push_array(c);
    for (size_t i = 0; i < args.size(); ++i) {
      PushVariant(c, args[i]);
      duk_put_prop_index(c, array, static_cast<duk_uarridx_t>(i));
    }
    duk_get_global_lstring(c, name.data(), name.size());
    if (!duk_is_function(c, -1))
      (void)duk_error(c, DUK_ERR_TYPE_ERROR, "%s is not a function", name.c_str());
    duk_dup(c, array);
    for (const TVariant& arg : args) PushVariant(c, arg);
    duk_call_method(c, static_cast<duk_idx_t>(args.size()));
    result = VariantAt(c, -1);
    for (size_t i = 0; i < args.size(); ++i) {
      duk_get_prop_index(c, array, static_cast<duk_uarridx_t>(i));
      args[i] = VariantAt(c, -1);
      duk_pop(c);
    }
    duk_pop_2(c);
  });
  return result;
}

// An object that cannot list its members now (a forwarding adapter without target) is added
// without member globals; scripts still reach its members through the object's name.
std::vector<TDispatchMember> MembersToDefine(const TAddedObject& added) {
  if (!added.addMembers) return {};
  try {
    return added.object->Members();
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

struct TScriptEngine::THeap {
  explicit THeap(const TScriptLimits& limits) {
    state.limit = limits.memoryLimit;
    state.timeout = limits.timeout;
    ctx = duk_create_heap(Allocate, Reallocate, Free, &state, Fatal);
    if (ctx == nullptr) throw EScriptError("The script engine could not be created");
    state.link->state = &state;
    state.link->ctx = ctx;
    state.modules.push_back({kGlobalModule, ctx});
  }
  ~THeap() {
    state.link->state = nullptr;
    state.link->ctx = nullptr;
    duk_destroy_heap(ctx);
  }

  duk_context* Module(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= state.modules.size())
      throw EScriptError("There is no script module " + std::to_string(index));
    return state.modules[static_cast<size_t>(index)].ctx;
  }

  THeapState state;
  duk_context* ctx = nullptr;
};

TScriptEngine::TScriptEngine(TScriptLimits limits) : heap_(std::make_unique<THeap>(limits)) {}

TScriptEngine::~TScriptEngine() = default;

void TScriptEngine::AddFunction(const std::string& name, int argCount, TNativeFunction function) {
  heap_->state.natives.push_back(std::move(function));
  const int magic = static_cast<int>(heap_->state.natives.size()) - 1;
  Protected(heap_->ctx, [&](duk_context* ctx) {
    duk_push_c_function(ctx, CallNative, argCount);
    duk_set_magic(ctx, -1, magic);
    duk_put_global_lstring(ctx, name.data(), name.size());
  });
}

void TScriptEngine::RemoveGlobal(const std::string& name) {
  Protected(heap_->ctx, [&](duk_context* ctx) {
    duk_push_global_object(ctx);
    duk_del_prop_lstring(ctx, -1, name.data(), name.size());
    duk_pop(ctx);
  });
}

bool TScriptEngine::HasFunction(const std::string& name) {
  bool found = false;
  Protected(heap_->ctx, [&](duk_context* ctx) {
    duk_get_global_lstring(ctx, name.data(), name.size());
    found = duk_is_function(ctx, -1);
    duk_pop(ctx);
  });
  return found;
}

void TScriptEngine::Eval(std::string_view code, const std::string& fileName) {
  Eval(0, code, fileName);
}

TScriptValue TScriptEngine::Call(const std::string& name, const std::vector<TScriptValue>& args) {
  return CallGlobal<TScriptValue, PushValue, ValueAt>(heap_->ctx, name, args);
}

std::chrono::milliseconds TScriptEngine::Timeout() const { return heap_->state.timeout; }

void TScriptEngine::SetTimeout(std::chrono::milliseconds timeout) {
  heap_->state.timeout = timeout;
}

int TScriptEngine::AddModule(const std::string& name) {
  if (const int index = FindModule(name); index >= 0) return index;
  THeapState& state = heap_->state;
  duk_context* module = nullptr;
  Protected(heap_->ctx, [&](duk_context* ctx) {
    PushStashObject(ctx, kModulesKey, MakeArray);
    duk_push_thread_new_globalenv(ctx);
    module = duk_get_context(ctx, -1);
    duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(duk_get_length(ctx, -2)));
    duk_pop(ctx);
  });
  state.modules.push_back({name, module});
  for (const TAddedObject& added : state.objects)
    DefineObject(module, added, MembersToDefine(added));
  return static_cast<int>(state.modules.size()) - 1;
}

int TScriptEngine::FindModule(std::string_view name) const {
  const auto& modules = heap_->state.modules;
  for (size_t i = 0; i < modules.size(); ++i)
    if (os::SameAsciiText(modules[i].name, name)) return static_cast<int>(i);
  return -1;
}

void TScriptEngine::Eval(int module, std::string_view code, const std::string& fileName) {
  Bounded(heap_->Module(module), [&](duk_context* ctx) {
    duk_push_lstring(ctx, code.data(), code.size());
    duk_push_string(ctx, fileName.c_str());
    duk_compile(ctx, 0);
    duk_call(ctx, 0);
    duk_pop(ctx);
  });
}

TVariant TScriptEngine::Run(int module, const std::string& procedure, std::vector<TVariant>& args) {
  return RunProcedure(heap_->Module(module), procedure, args);
}

void TScriptEngine::AddObject(const std::string& name, Ref<IDispatch> object, bool addMembers) {
  if (!object) throw EScriptError("No object to add as " + name);
  auto& objects = heap_->state.objects;
  TAddedObject added{name, std::move(object), addMembers};
  const std::vector<TDispatchMember> members = MembersToDefine(added);
  for (const TModule& module : heap_->state.modules) DefineObject(module.ctx, added, members);
  const auto same = std::find_if(objects.begin(), objects.end(),
                                 [&](const TAddedObject& o) { return o.name == name; });
  if (same != objects.end())
    *same = std::move(added);
  else
    objects.push_back(std::move(added));
}

}  // namespace platform::script

// Duktape's execution time-out hook (configured in the build): true once the running script
// has passed its deadline. Called every few thousand instructions.
int zolt_duk_exec_timeout_check(void* udata) {
  auto& state = *static_cast<platform::script::THeapState*>(udata);
  if (platform::script::Clock::now() < state.deadline) return 0;
  state.timedOut = true;
  return 1;
}
