#pragma once
// Failures of the FTP client. Every message names the call, the server and what went wrong,
// with the server's last reply where there was one; none ever holds the password.

#include "platform/automation/Exceptions.h"

namespace platform::ftp {

// Any failure of an FTP call.
ZOLT_EXCEPTION_CLASS(EFtpError, zolt::Exception);
// The server could not be reached, the connection was lost, or the client is not connected.
ZOLT_EXCEPTION_CLASS(EFtpConnectionError, EFtpError);
// The server stayed silent longer than the read time-out.
ZOLT_EXCEPTION_CLASS(EFtpTimeout, EFtpConnectionError);
// The server refused the username or password.
ZOLT_EXCEPTION_CLASS(EFtpLoginError, EFtpError);
// The server answered a command with an error reply (a refused folder, a failed store, ...).
ZOLT_EXCEPTION_CLASS(EFtpReplyError, EFtpError);

}  // namespace platform::ftp
