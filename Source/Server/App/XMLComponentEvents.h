#pragma once
// The thirteen events of an action component's service, in their two forms.
//
// The classic form (TBeforeXMLServiceEvent ...) passes the event's parameters directly; var
// parameters are references the handler may change. It is also the form of the service's own
// callbacks. The arguments-object form (TBeforeXMLServiceEventHandler ...) passes the sender
// (the service, the gram or the instruction) and one arguments object whose fields carry the
// parameters; a BusinessService keeps one object per event and copies Skip or Handled back.
//
// Senders are seen through their interfaces and stay alive for the call; documents are cursors.

#include <string>

#include "Source/Core/Component.h"
#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLInstructionIntf.h"
#include "Source/Server/Collection/XMLCollectionIntf.h"

namespace zolt {

using TDocument = const IXMLCursor::Ref&;

// Classic form.
using TBeforeXMLServiceEvent = TEvent<void(IXMLService* XMLService, bool& Handled)>;
using TBeforeXMLGramEvent =
    TEvent<void(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc, bool& Skip)>;
using TBeforeInstructionEvent =
    TEvent<void(IXMLInstruction* XMLInstruction, TDocument InputDoc, TDocument OutputDoc,
                TDocument Input, TDocument Output, bool& Skip)>;
using TBeforeInternalInstructionEvent = TBeforeInstructionEvent;
using TAfterInternalInstructionEvent =
    TEvent<void(IXMLInstruction* XMLInstruction, TDocument InputDoc, TDocument OutputDoc,
                TDocument Input, TDocument Output)>;
using TAfterInstructionEvent = TAfterInternalInstructionEvent;
using TAfterXMLGramEvent = TEvent<void(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc)>;
using TBeforeXSLEvent = TEvent<void(IXMLService* XMLService, TDocument OutputDoc)>;
using TAfterXSLEvent = TEvent<void(IXMLService* XMLService, const std::string& HTML)>;
using TAfterXMLServiceEvent = TEvent<void(IXMLService* XMLService)>;
using TXMLExceptionEvent = TEvent<void(IXMLService* XMLService, const std::string& ExceptionClass,
                                       const std::string& ExceptionMessage, bool& Handled)>;
using TXMLCompensateEvent = TAfterXMLGramEvent;
using TXMLAbortEvent = TAfterXMLGramEvent;

// Arguments objects.
class TBeforeXMLServiceEventArgs : public TObject {
 public:
  bool Handled = false;
};

class TGramDocumentsEventArgs : public TObject {
 public:
  IXMLCursor::Ref InputDoc;
  IXMLCursor::Ref OutputDoc;
};

class TBeforeXMLGramEventArgs : public TGramDocumentsEventArgs {
 public:
  bool Skip = false;
};

class TAfterXMLGramEventArgs : public TGramDocumentsEventArgs {};
class TXMLCompensateEventArgs : public TGramDocumentsEventArgs {};
class TXMLAbortEventArgs : public TGramDocumentsEventArgs {};

class TInstructionDocumentsEventArgs : public TObject {
 public:
  IXMLCursor::Ref Input;
  IXMLCursor::Ref InputDoc;
  IXMLCursor::Ref Output;
  IXMLCursor::Ref OutputDoc;
};

class TBeforeInstructionEventArgs : public TInstructionDocumentsEventArgs {
 public:
  bool Skip = false;
};

class TBeforeInternalInstructionEventArgs : public TInstructionDocumentsEventArgs {
 public:
  bool Skip = false;
};

class TAfterInternalInstructionEventArgs : public TInstructionDocumentsEventArgs {};
class TAfterInstructionEventArgs : public TInstructionDocumentsEventArgs {};

class TBeforeXSLEventArgs : public TObject {
 public:
  IXMLCursor::Ref OutputDoc;
};

class TAfterXSLEventArgs : public TObject {
 public:
  std::string HTML;
};

class TAfterXMLServiceEventArgs : public TObject {};

class TXMLExceptionEventArgs : public TObject {
 public:
  std::string ExceptionClass;
  std::string ExceptionMessage;
  bool Handled = false;
};

// Arguments-object form.
using TBeforeXMLServiceEventHandler =
    TEvent<void(IXMLService* Sender, TBeforeXMLServiceEventArgs* e)>;
using TBeforeXMLGramEventHandler = TEvent<void(IXMLGram* Sender, TBeforeXMLGramEventArgs* e)>;
using TBeforeInstructionEventHandler =
    TEvent<void(IXMLInstruction* Sender, TBeforeInstructionEventArgs* e)>;
using TBeforeInternalInstructionEventHandler =
    TEvent<void(IXMLInstruction* Sender, TBeforeInternalInstructionEventArgs* e)>;
using TAfterInternalInstructionEventHandler =
    TEvent<void(IXMLInstruction* Sender, TAfterInternalInstructionEventArgs* e)>;
using TAfterInstructionEventHandler =
    TEvent<void(IXMLInstruction* Sender, TAfterInstructionEventArgs* e)>;
using TAfterXMLGramEventHandler = TEvent<void(IXMLGram* Sender, TAfterXMLGramEventArgs* e)>;
using TBeforeXSLEventHandler = TEvent<void(IXMLService* Sender, TBeforeXSLEventArgs* e)>;
using TAfterXSLEventHandler = TEvent<void(IXMLService* Sender, TAfterXSLEventArgs* e)>;
using TAfterXMLServiceEventHandler =
    TEvent<void(IXMLService* Sender, TAfterXMLServiceEventArgs* e)>;
using TXMLExceptionEventHandler = TEvent<void(IXMLService* Sender, TXMLExceptionEventArgs* e)>;
using TXMLCompensateEventHandler = TEvent<void(IXMLGram* Sender, TXMLCompensateEventArgs* e)>;
using TXMLAbortEventHandler = TEvent<void(IXMLGram* Sender, TXMLAbortEventArgs* e)>;

}  // namespace zolt
