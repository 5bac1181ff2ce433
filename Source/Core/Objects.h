#pragma once
// The root of objects that lists and maps carry by plain reference.
//
// A list item holds a TObject* that the list never owns; a routine that frees a list's objects
// (XMLUtils::FreeStringsObjects) deletes them through this virtual destructor.

namespace zolt {

class TObject {
 public:
  virtual ~TObject() = default;
};

}  // namespace zolt
