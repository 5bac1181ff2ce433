/*
 * Walks forward through one provider result, holding the current row in row_ while the Field
 * objects read and write it by column index. Attach is where a result enters: it records the
 * connection's session serial, builds the fields and reads the first row. From then on Fetch and
 * ReachEnd keep row_ and eof_ in step. Whether the set is open is not stored but worked out on
 * each call from the result, the connection's state and the serial.
 */
#include "platform/ado/Recordset.h"

#include "platform/ado/AdoErrors.h"
#include "platform/ado/Command.h"
#include "platform/os/AsciiCase.h"

namespace platform::ado {

// The reference points into the record set's row buffer, so its content changes with the next
// move; copy the value to keep it.
const Variant& Field::Value() const {
  owner_->RequireOpen();
  if (owner_->eof_) throw EOleException(AdoMessages::kNoCurrentRecord);
  return owner_->row_[index_];
}

void Field::SetValue(const Variant& value) {
  owner_->RequireOpen();
  if (owner_->LockType == adLockReadOnly || owner_->LockType == adLockUnspecified)
    throw EOleException(AdoMessages::kNotUpdatable);
  if (owner_->eof_) throw EOleException(AdoMessages::kNoCurrentRecord);
  // Only the buffered row changes, and the next Fetch overwrites it.
  owner_->row_[index_] = value;
}

int Fields::Count() const { return owner_.IsOpen() ? static_cast<int>(fields_.size()) : 0; }

Field& Fields::Item(int index) {
  if (index < 0 || index >= Count()) throw EOleException(AdoMessages::kItemNotFound);
  return fields_[static_cast<size_t>(index)];
}

Field& Fields::Item(const std::string& name) {
  if (owner_.IsOpen())
    for (Field& field : fields_)
      if (os::SameAsciiText(field.Name(), name)) return field;
  throw EOleException(AdoMessages::kItemNotFound);
}

Recordset::Recordset() : fields_(*this) {}

void Recordset::Open(const Ref<Command>& source, const Ref<Connection>& activeConnection,
                     CursorTypeEnum cursorType, LockTypeEnum lockType, int /*options*/) {
  if (IsOpen()) throw EOleException(AdoMessages::kObjectOpen);
  // Without a connection argument the command keeps the one it has.
  if (activeConnection) source->SetActiveConnection(activeConnection);
  CursorType = cursorType == adOpenUnspecified ? adOpenForwardOnly : cursorType;
  const LockTypeEnum lock = lockType == adLockUnspecified ? adLockReadOnly : lockType;
  Attach(source->ActiveConnection(), source->Run(), lock);
}

void Recordset::Attach(const Ref<Connection>& connection, std::unique_ptr<IProviderResult> result,
                       LockTypeEnum lockType) {
  connection_ = connection;
  // Lets IsCurrent tell a result of an earlier session apart, even when the connection is open
  // again.
  serial_ = connection ? connection->SessionSerial() : 0;
  LockType = lockType;
  result_ = std::move(result);
  // Field references handed out earlier become invalid here.
  fields_.fields_.clear();
  row_.clear();
  eof_ = true;
  // A result without rows leaves the record set closed; it is kept for NextRecordset.
  if (!result_ || result_->Columns().empty()) return;
  size_t index = 0;
  for (const ColumnInfo& column : result_->Columns())
    fields_.fields_.push_back(Field(*this, index++, column));
  // Comes after the fields are built, since ReachEnd sizes the row by them. A result with columns
  // but no rows is thus open and at its end.
  Fetch();
}

bool Recordset::IsCurrent() const {
  return result_ && connection_ && connection_->State() == adStateOpen &&
         connection_->SessionSerial() == serial_;
}

bool Recordset::IsOpen() const { return IsCurrent() && !result_->Columns().empty(); }

void Recordset::RequireOpen() const {
  if (!IsOpen()) throw EOleException(AdoMessages::kObjectClosed);
}

ObjectStateEnum Recordset::State() const { return IsOpen() ? adStateOpen : adStateClosed; }

bool Recordset::Eof() const {
  RequireOpen();
  return eof_;
}

void Recordset::Fetch() {
  if (result_->Fetch(row_))
    eof_ = false;
  else
    ReachEnd();
}

void Recordset::ReachEnd() {
  eof_ = true;
  row_.assign(fields_.fields_.size(), Variant::Null());
}

void Recordset::MoveNext() {
  RequireOpen();
  if (eof_) throw EOleException(AdoMessages::kNoCurrentRecord);
  Fetch();
}

// The last of the count moves is made by Fetch, so count - 1 rows are skipped. With 2 rows left
// after the current one, a count of 5 skips 2 of 4 and answers 3: two rows and the move onto the
// end.
int Recordset::MoveForward(int count) {
  RequireOpen();
  if (eof_ || count <= 0) return 0;
  const int passed = result_->Skip(count - 1);
  if (passed < count - 1) {
    ReachEnd();
    return passed + 1;
  }
  Fetch();
  return count;
}

void Recordset::Close() {
  RequireOpen();
  result_.reset();
  row_.clear();
  eof_ = true;
}

Ref<Recordset> Recordset::NextRecordset() {
  // Asks for IsCurrent, not IsOpen, so a set without columns can still lead on to the next result.
  if (!IsCurrent()) throw EOleException(AdoMessages::kObjectClosed);
  // Must come before the reset, as the old result produces the next one. The old one is then
  // destroyed while the next lives on, so the next must not depend on it.
  std::unique_ptr<IProviderResult> next = result_->NextResult();
  result_.reset();
  row_.clear();
  eof_ = true;
  if (!next) return nullptr;
  Ref<Recordset> recordset = automation::MakeRef<Recordset>();
  recordset->CursorLocation = CursorLocation;
  recordset->CursorType = CursorType;
  recordset->Attach(connection_, std::move(next), LockType);
  return recordset;
}

}  // namespace platform::ado
