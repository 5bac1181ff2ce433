#pragma once
// What the zip component uses of the zip library: its two entry points, the records they take
// and the callback's action codes. Declarations only.

#include "platform/zipdll/ZipDll.h"

namespace fennix::ZipDlls {

// The oldest library interface the component works with.
inline constexpr int kRequiredZipDllVersion = 160;

using TZipParams = platform::zipdll::ExecParams;
using TCallbackRecord = platform::zipdll::CallbackRecord;
using TCallbackAction = platform::zipdll::Action;
using EZipDllError = platform::zipdll::EZipDllError;

using platform::zipdll::GetZipDllVersion;
using platform::zipdll::ZipDllExec;

}  // namespace fennix::ZipDlls
