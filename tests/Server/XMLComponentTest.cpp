/*
 * Checks how the XML components pass their event handlers and settings on to the service object
 * behind Service(). Handlers are set on a component, wired into its service by Loaded() or
 * WireServiceEvents(), and then fired here by calling the service's event like a function. The
 * order matters, because a handler set after wiring does not reach the service until the next
 * wiring. Settings written to a component are read back from its service. Some tests take their
 * components from a shop module, others build them directly, and the last one uses a bare service.
 */
#include "Source/Server/App/XMLComponent.h"

#include <gtest/gtest.h>

#include <string>

#include "Source/Core/XMLCursor.h"
#include "tests/Server/TestModules.h"

namespace zolt {
namespace {

using platform::automation::MakeRef;
using testsupport::TShopModule;

// The cast is unchecked and holds because the module is created from TShopModule's own class
// object. The events are already wired on return, so callers need no Loaded() call for the
// module's components.
TComponentPtr<TShopModule> MakeShop() {
  return TComponentPtr<TShopModule>(
      static_cast<TShopModule*>(TShopModule::StaticClass().CreateModule(nullptr)));
}

TEST(XMLComponent, LoadingWiresOnlyTheEventsWithHandlersAndHandsTheServiceItsModulesResolver) {
  const auto shop = MakeShop();
  auto& orders = static_cast<TXMLComponent*>(shop->FindComponent("Orders"))->Service();
  EXPECT_TRUE(orders.BeforeXMLService);
  EXPECT_TRUE(orders.BeforeXMLGram);
  EXPECT_FALSE(orders.AfterXMLService);  // no handler: the service skips the event
  EXPECT_FALSE(orders.OnException);
  // The service's event is bound to the component, not to the module: the component stands in
  // between and passes the call on to the handler set on it.
  EXPECT_EQ(orders.BeforeXMLService.Data(), shop->FindComponent("Orders"));
  bool handled = false;
  orders.BeforeXMLService(nullptr, handled);  // the var parameter passes through
  EXPECT_TRUE(handled);
  // The log entry shows that the call went through the component and reached the module's handler.
  EXPECT_EQ(shop->log.back(), "before open");

  EXPECT_EQ(orders.Module, shop.get());
  ASSERT_TRUE(orders.FindEventHandler);
  EXPECT_EQ(orders.FindEventHandler("", "InvoiceGram").Name(), "InvoiceGram");
}

TEST(XMLComponent, ABusinessServiceHandsNoResolverAndAComponentOffAModuleNone) {
  const auto shop = MakeShop();
  auto& invoices = static_cast<BusinessService*>(shop->FindComponent("Invoices"))->Service();
  // Sitting on a module is not enough to get a resolver: Invoices comes from the same shop as
  // Orders, yet its service has neither a module nor a resolver. Its events are wired all the
  // same.
  EXPECT_EQ(invoices.Module, nullptr);
  EXPECT_FALSE(invoices.FindEventHandler);
  EXPECT_TRUE(invoices.BeforeXMLGram);

  TComponent plainOwner;
  // The owner is a plain component, so there is no module to hand on. Loaded() is called by hand
  // because no module loads this component.
  auto* loose = new TXMLComponent(&plainOwner);
  loose->Loaded();
  EXPECT_EQ(loose->Service().Module, nullptr);
  EXPECT_FALSE(loose->Service().FindEventHandler);
}

TEST(XMLComponent, AHandlerAssignedAfterLoadingIsSeenOnlyOnceTheEventsAreWiredAgain) {
  const auto shop = MakeShop();
  auto* orders = static_cast<TXMLComponent*>(shop->FindComponent("Orders"));
  orders->AfterXMLService =
      TAfterXMLServiceEvent(std::function<void(IXMLService*)>([](IXMLService*) {}), nullptr, "");
  // The service still holds the state of the last wiring, when this event had no handler.
  EXPECT_FALSE(orders->Service().AfterXMLService);
  orders->WireServiceEvents();
  EXPECT_TRUE(orders->Service().AfterXMLService);
}

// Fires the same event twice with different answers from the handler, so that anything left over
// in the reused arguments object would show up in the second round.
TEST(XMLComponent, BusinessServiceCopiesSkipBackAndReusesItsArgumentsObject) {
  const auto shop = MakeShop();
  auto& service = static_cast<BusinessService*>(shop->FindComponent("Invoices"))->Service();
  const IXMLCursor::Ref input = MakeRef<TXMLCursor>(), output = MakeRef<TXMLCursor>();
  bool skip = false;
  service.BeforeXMLGram(nullptr, input, output, skip);
  EXPECT_TRUE(skip);
  skip = false;  // the next firing starts from the caller's value, not the stored one
  shop->skipTo = false;
  service.BeforeXMLGram(nullptr, input, output, skip);
  EXPECT_FALSE(skip);
  // Both firings must show the handler false, the caller's value. Had the object kept its Skip
  // from the first firing, the second entry would be true.
  EXPECT_EQ(shop->skipsSeen, std::vector<bool>({false, false}));
  ASSERT_EQ(shop->argsSeen.size(), 2u);
  // The pointers are equal, so a handler must not keep the arguments object and expect its
  // contents to outlast the call.
  EXPECT_EQ(shop->argsSeen[0], shop->argsSeen[1]);
  EXPECT_FALSE(shop->argsSeen[1]->InputDoc);  // no document is held between firings
  EXPECT_FALSE(shop->argsSeen[1]->OutputDoc);
}

TEST(XMLComponent, BusinessServiceFillsEachArgumentsObjectFromTheClassicParameters) {
  BusinessService component;
  std::string seenClass, seenMessage, seenHTML;
  component.OnException =
      TXMLExceptionEventHandler(std::function<void(IXMLService*, TXMLExceptionEventArgs*)>(
                                    [&](IXMLService*, TXMLExceptionEventArgs* e) {
                                      seenClass = e->ExceptionClass;
                                      seenMessage = e->ExceptionMessage;
                                      // Flipping the value tests both directions at once. The
                                      // caller passes true and gets false back; if the flag were
                                      // not copied in and started as false, the flip would return
                                      // true.
                                      e->Handled = !e->Handled;
                                    }),
                                nullptr, "");
  component.AfterXSL =
      TAfterXSLEventHandler(std::function<void(IXMLService*, TAfterXSLEventArgs*)>(
                                [&](IXMLService*, TAfterXSLEventArgs* e) { seenHTML = e->HTML; }),
                            nullptr, "");
  bool skipAfter = true;
  component.BeforeInstruction = TBeforeInstructionEventHandler(
      std::function<void(IXMLInstruction*, TBeforeInstructionEventArgs*)>(
          [&](IXMLInstruction*, TBeforeInstructionEventArgs* e) {
            // The call below passes one cursor for all four documents, so this shows that each
            // field is filled but not that they are in the right order.
            EXPECT_TRUE(e->Input && e->InputDoc && e->Output && e->OutputDoc);
            e->Skip = skipAfter;
          }),
      nullptr, "");
  // Must follow the assignments above, since wiring picks up the handlers that are set at this
  // moment.
  component.Loaded();
  TXMLService& service = component.Service();
  bool handled = true;
  service.OnException(nullptr, "EParser", "Boolean expression expected", handled);
  EXPECT_EQ(seenClass, "EParser");
  EXPECT_EQ(seenMessage, "Boolean expression expected");
  EXPECT_FALSE(handled);
  service.AfterXSL(nullptr, "<p/>");
  EXPECT_EQ(seenHTML, "<p/>");
  const IXMLCursor::Ref doc = MakeRef<TXMLCursor>();
  bool skip = false;
  service.BeforeInstruction(nullptr, doc, doc, doc, doc, skip);
  EXPECT_TRUE(skip);
  // No handler was set for this event, so wiring leaves it empty even though its Before
  // counterpart is wired.
  EXPECT_FALSE(service.AfterInstruction);
}

TEST(XMLComponent, RenamingRenamesTheServiceAndSettingsLiveInTheService) {
  TXMLComponent component;
  component.SetName("Checkout");
  EXPECT_EQ(component.Service().Name, "Checkout");
  component.SetPropertyText("Scope", "scPublished");
  // One leading backslash is dropped on the way in, so the service holds pages\checkout.xsl. The
  // forward slash of the PreXSL path below stays.
  component.SetPropertyText("XSL", "\\pages\\checkout.xsl");
  component.SetPropertyText("NextAction", "Thanks");
  component.SetPreXSL("/srv/pre.xsl");
  component.SetDebug(true);
  EXPECT_EQ(component.Service().Scope, TXMLServiceScope::scPublished);
  EXPECT_EQ(component.Service().XSL(), "pages\\checkout.xsl");
  EXPECT_EQ(component.Service().NextAction, "Thanks");
  EXPECT_EQ(component.Service().PreXSL(), "/srv/pre.xsl");
  EXPECT_TRUE(component.Service().Debug);
  EXPECT_EQ(component.GetPropertyText("Scope"), "scPublished");

  TWideStrings params;
  // The line break at the end does not add an empty third entry, hence the count of 2 below.
  params.SetText("Id\r\nName\r\n");
  component.SetInputParams(params);
  params.Add("Late");  // the service keeps its own copy
  EXPECT_EQ(component.Service().InputParams().Count(), 2);
  // Setting the text replaces the list instead of adding to it: the count becomes 3, not 5.
  component.SetPropertyText("InputParams", "A\r\nB\r\nC\r\n");
  EXPECT_EQ(component.InputParams().Count(), 3);
}

TEST(XMLComponent, OnlyWebFormPublishesXSLAmongTheArgumentsObjectComponents) {
  BusinessService business;
  WebForm form;
  EXPECT_THROW(business.SetPropertyText("XSL", "page.xsl"), EComponentError);
  // The method is empty, and form accepts the same call below, so it is the event name that is
  // refused here.
  EXPECT_THROW(business.SetEventMethod("BeforeXSL", TMethod()), EComponentError);
  form.SetPropertyText("XSL", "page.xsl");
  form.SetEventMethod("BeforeXSL", TMethod());
  form.SetPropertyText("XMLGram", "form.xml");
  EXPECT_EQ(form.Service().XSL(), "page.xsl");
  EXPECT_EQ(form.Service().XMLGram(), "form.xml");
  // This class has a class object like the others, but creating an instance through it throws.
  EXPECT_THROW(TCustomXMLCollectionEvents::StaticClass().Create(nullptr), EComponentError);
}

TEST(XMLService, FileNameSettersDropOneLeadingBackslashAndKeepAbsolutePaths) {
  // Backslashes are doubled by C++ escaping. The third row therefore starts with two real
  // backslashes and keeps one, which shows that a single one is removed and not the whole run.
  const struct {
    const char* given;
    const char* stored;
  } cases[] = {{"", ""},
               {"\\gram.xml", "gram.xml"},
               {"\\\\share\\gram.xml", "\\share\\gram.xml"},
               {"/srv/app/gram.xml", "/srv/app/gram.xml"},
               {"sub\\gram.xml", "sub\\gram.xml"},
               {"C:\\gram.xml", "C:\\gram.xml"}};
  TXMLService service;
  for (const auto& c : cases) {
    service.SetXMLGram(c.given);
    service.SetXSL(c.given);
    service.SetPreXSL(c.given);
    EXPECT_EQ(service.XMLGram(), c.stored) << c.given;
    EXPECT_EQ(service.XSL(), c.stored) << c.given;
    EXPECT_EQ(service.PreXSL(), c.stored) << c.given;
  }
  EXPECT_EQ(service.Scope, TXMLServiceScope::scPublic);
  // The text form needs the sc prefix, as in scPublished; other text throws and does not fall back
  // to the default scope.
  EXPECT_THROW(TextToXMLServiceScope("public"), EComponentError);
}

}  // namespace
}  // namespace zolt
