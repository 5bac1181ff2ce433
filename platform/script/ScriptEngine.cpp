#include "platform/script/ScriptEngine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "duktape.h"

namespace platform::script {

namespace {

using Clock = std::chrono::steady_clock;

// What the engine's allocator and time-out check see as the heap's user data.
struct THeapState {
  Clock::time_point deadline = Clock::time_point::max();
  bool timedOut = false;
  size_t used = 0;
  size_t limit = 0;
  std::vector<TNativeFunction> natives;
};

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
  if (StateOf(ctx).timedOut) throw EScriptTimeout(message);
  throw EScriptError(message);
}

}  // namespace

struct TScriptEngine::THeap {
  explicit THeap(const TScriptLimits& limits) : limits(limits) {
    state.limit = limits.memoryLimit;
    ctx = duk_create_heap(Allocate, Reallocate, Free, &state, Fatal);
    if (ctx == nullptr) throw EScriptError("The script engine could not be created");
  }
  ~THeap() { duk_destroy_heap(ctx); }

  // Sets the deadline of one run and clears it again afterwards.
  template <class Body>
  void Run(Body body) {
    state.timedOut = false;
    state.deadline = Clock::now() + limits.timeout;
    try {
      Protected(ctx, body);
    } catch (...) {
      state.deadline = Clock::time_point::max();
      throw;
    }
    state.deadline = Clock::time_point::max();
  }

  TScriptLimits limits;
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
  heap_->Run([&](duk_context* ctx) {
    duk_push_lstring(ctx, code.data(), code.size());
    duk_push_string(ctx, fileName.c_str());
    duk_compile(ctx, 0);
    duk_call(ctx, 0);
    duk_pop(ctx);
  });
}

TScriptValue TScriptEngine::Call(const std::string& name, const std::vector<TScriptValue>& args) {
  TScriptValue result;
  heap_->Run([&](duk_context* ctx) {
    duk_get_global_lstring(ctx, name.data(), name.size());
    if (!duk_is_function(ctx, -1))
      (void)duk_error(ctx, DUK_ERR_TYPE_ERROR, "%s is not a function", name.c_str());
    for (const TScriptValue& arg : args) PushValue(ctx, arg);
    duk_call(ctx, static_cast<duk_idx_t>(args.size()));
    result = ValueAt(ctx, -1);
    duk_pop(ctx);
  });
  return result;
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
