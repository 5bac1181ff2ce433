/*
 * Exercises the component base class through a probe class that logs its destruction and publishes
 * two properties and one event. Ownership, naming, text access to properties, event binding and
 * creation through the class tables are each tested separately. The probe's class table links it
 * to its parent class and maps names to accessors, and the property and event tests go through it.
 */
#include "Source/Core/Component.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zolt {
namespace {

// A component that records its destruction and publishes one property of each kind.
class TProbe : public TComponent {
 public:
  using TComponent::TComponent;
  // The name can still be read here because the base part is destroyed only after this body ends.
  // Probes without a log, such as those on the stack, record nothing.
  ~TProbe() override {
    if (destroyed) destroyed->push_back(Name());
  }
  static const TComponentClass& StaticClass() {
    using namespace ComponentTables;
    // Built once, on the first call. The parent given here is what lets InheritsFrom reach
    // TComponent.
    static const TComponentClass probeClass(
        "TProbe", &TComponent::StaticClass(), Factory<TProbe>(),
        {Property<TProbe>(
             "Caption", [](const TProbe& p) { return p.caption; },
             [](TProbe& p, const std::string& text) { p.caption = text; }),
         Property<TProbe>(
             "Enabled", [](const TProbe& p) { return BoolToText(p.enabled); },
             [](TProbe& p, const std::string& text) { p.enabled = TextToBool(text); })},
        {Event("OnClick", &TProbe::OnClick)});
    return probeClass;
  }
  const TComponentClass& ClassType() const override { return StaticClass(); }

  std::vector<std::string>* destroyed = nullptr;
  std::string caption;
  bool enabled = false;
  TNotifyEvent OnClick;
};

TEST(Component, OwnerFreesItsComponentsLastFirstAndAChildLeavesItsOwner) {
  std::vector<std::string> destroyed;
  auto* owner = new TComponent();
  for (const char* name : {"First", "Second", "Third"}) {
    auto* probe = new TProbe(owner);
    probe->SetName(name);
    probe->destroyed = &destroyed;
  }
  // The lookup ignores case. A child deleted directly must leave its owner, or freeing the owner
  // would delete it a second time; the count drops from 3 to 2.
  delete owner->FindComponent("second");
  EXPECT_EQ(owner->ComponentCount(), 2);
  EXPECT_EQ(destroyed, std::vector<std::string>({"Second"}));
  TComponent::Free(owner);
  // "Second" went by hand; the owner then frees the remaining two in reverse order of creation.
  EXPECT_EQ(destroyed, std::vector<std::string>({"Second", "Third", "First"}));
}

TEST(Component, NamesAreIdentifiersUniqueAmongAnOwnersComponentsWithoutRegardToCase) {
  TComponent owner;
  auto* a = new TProbe(&owner);
  auto* b = new TProbe(&owner);
  a->SetName("Query1");
  EXPECT_EQ(owner.FindComponent("QUERY1"), a);
  EXPECT_EQ(owner.FindComponent(""), nullptr);
  try {
    b->SetName("query1");
    FAIL();
  } catch (const EComponentError& e) {
    EXPECT_STREQ(e.what(), "A component named query1 already exists");
  }
  a->SetName("QUERY1");  // renaming itself is no clash
  // A name that starts with a digit is no identifier.
  EXPECT_THROW(b->SetName("2nd"), EComponentError);
  // With two components the valid indexes are 0 and 1, so 2 is the first one out of range.
  EXPECT_THROW(owner.Components(2), EListError);
}

TEST(Component, PublishedPropertiesAndEventsAreReachedByNameAndInherited) {
  TProbe probe;
  probe.SetPropertyText("caption", "Hello");
  probe.SetPropertyText("Enabled", "true");
  EXPECT_EQ(probe.caption, "Hello");
  // The text passes through a bool, so "true" reads back in the canonical spelling "True".
  EXPECT_EQ(probe.GetPropertyText("Enabled"), "True");
  // An unknown word raises instead of counting as false.
  EXPECT_THROW(probe.SetPropertyText("Enabled", "yes"), EComponentError);
  try {
    probe.SetPropertyText("Colour", "red");
    FAIL();
  } catch (const EComponentError& e) {
    EXPECT_STREQ(e.what(), "Property Colour does not exist");
  }
  EXPECT_TRUE(TProbe::StaticClass().InheritsFrom(TComponent::StaticClass()));
  EXPECT_THROW(probe.SetEventMethod("OnHover", TMethod()), EComponentError);
}

TEST(Component, AMethodBindsOnlyToAnEventOfItsOwnSignature) {
  TProbe probe;
  TObject* sender = nullptr;
  const TMethod click(std::function<void(TObject*)>([&](TObject* s) { sender = s; }), &probe,
                      "ProbeClick");
  probe.SetEventMethod("OnClick", click);
  ASSERT_TRUE(probe.OnClick);
  probe.OnClick(&probe);
  EXPECT_EQ(sender, &probe);
  EXPECT_EQ(probe.GetEventMethod("OnClick").Name(), "ProbeClick");

  // The extra bool& parameter makes this a different signature, so the binding itself must be
  // refused, before the event is ever fired.
  const TMethod other(std::function<void(TObject*, bool&)>([](TObject*, bool&) {}), &probe, "X");
  try {
    probe.SetEventMethod("OnClick", other);
    FAIL();
  } catch (const EInvalidCast& e) {
    EXPECT_STREQ(e.what(), "Invalid class typecast");
  }
  probe.SetEventMethod("OnClick", TMethod());  // an empty method clears the event
  EXPECT_FALSE(probe.OnClick);
}

TEST(Component, LoadingLastsUntilLoadedAndAnAbstractClassCannotBeCreated) {
  TProbe probe;
  probe.BeginLoading();
  EXPECT_TRUE(probe.Loading());
  probe.Loaded();
  EXPECT_FALSE(probe.Loading());
  // The null factory is what makes the class abstract.
  const TComponentClass abstractClass("TAbstract", &TComponent::StaticClass(), nullptr);
  try {
    abstractClass.Create(nullptr);
    FAIL();
  } catch (const EComponentError& e) {
    EXPECT_STREQ(e.what(), "Cannot create an instance of the abstract class TAbstract");
  }
}

}  // namespace
}  // namespace zolt
