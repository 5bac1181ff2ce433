#pragma once
// The host's side of the upload-progress page: a multipart request whose query string carries
// ZOLT_RequestID is registered in the application's upload registry as soon as its head is read
// (BeginUpload), so that a progress page finds it while its body still arrives. As the body
// arrives (UploadRead), every page watching it has its Progress instruction stepped with the
// upload's figures, set in the page's context: ContentLength (bytes), ContentLengthKB and
// BytesSentKB (kilobytes, rounded up for the length, down for the bytes so far, so a page with
// MaxField ContentLengthKB reaches its end with the body), and ZOLT_Progress.Current one below
// BytesSentKB, which the step counts on. A step is taken at the first byte and whenever
// BytesSentKB grows. Once the whole body is in, the pages get their last step and are woken,
// and the id goes, before the request waits for a collection: a page holds its collection only
// while the body arrives, so an upload never waits for a page that waits for it. A request cut
// or refused before its body's end removes its id when it ends (EndUpload), which wakes its pages
// too.
//
// These run on the I/O thread that reads the request, under the registry's lock, while each
// page's own thread waits for its FinishEvent. None of them raises: errors are traced, and a
// page whose step failed is not stepped again.

#include "Source/Server/App/XMLApp.h"
#include "platform/host/HttpWebObjects.h"

namespace zolt::XMLServer {

void BeginUpload(TXMLApplication& application, const platform::host::THttpWebRequest& web);
// complete: the whole body has arrived.
void UploadRead(TXMLApplication& application, const platform::host::THttpWebRequest& web,
                bool complete);
void EndUpload(TXMLApplication& application, const platform::host::THttpWebRequest& web);

}  // namespace zolt::XMLServer
