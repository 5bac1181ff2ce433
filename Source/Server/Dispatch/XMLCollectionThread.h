#pragma once
// TXMLCollectionThread: the thread procedure of a collection's own dispatch thread (the state,
// the events and the life cycle are TCustomXMLCollectionThread's). Each request handed over
// runs through TXMLApplication::XMLCollectionDispatchRequest on this thread; an error comes
// back to the dispatching thread as a new exception of the same class with the same message
// (an error of no framework class as EZOLTException), and the thread waits for the next
// request. A start without a request is traced as an error and answered at once.

#include <string>

#include "Source/Core/XMLRequest.h"
#include "Source/Server/Collection/CustomXMLCollectionThread.h"

namespace zolt {

class TXMLCollection;

class TXMLCollectionThread final : public TCustomXMLCollectionThread {
 public:
  // A running thread serving collection, described as infos ("Pool[<name>]"), blocked on its
  // StartEvent; the caller makes it the collection's Thread. It frees itself when it ends.
  static TXMLCollectionThread* Create(TXMLCollection& collection, std::string infos);

  // The dispatching side: hands request and handled over, sets StartEvent, waits for
  // FinishEvent without time limit, then raises the carried error or copies Handled back.
  // One request at a time per thread (the collection is acquired by the caller).
  static void Dispatch(TCustomXMLCollectionThread& thread, IXMLRequest2* request, bool& handled);

 protected:
  void Execute() override;

 private:
  TXMLCollectionThread();
};

}  // namespace zolt
