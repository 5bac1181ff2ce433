#pragma once
// ADO's Recordset and its Fields: the rows of one result of a command or a schema rowset,
// read forward one current row at a time. A record set of a statement that returns no rows is
// closed. Field values may be changed in the current row when the lock type allows it; such a
// change stays in the record set (there is no Update here).
//
// Not thread-safe: used by one thread at a time with its connection.

#include <memory>
#include <string>
#include <vector>

#include "platform/ado/Connection.h"

namespace platform::ado {

class Command;
class Recordset;

// One column of a record set; valid while its record set lives.
class Field {
 public:
  const std::string& Name() const noexcept { return info_.Name; }
  DataTypeEnum Type() const noexcept { return info_.Type; }
  int64_t DefinedSize() const noexcept { return info_.DefinedSize; }
  int Precision() const noexcept { return info_.Precision; }
  int NumericScale() const noexcept { return info_.NumericScale; }

  // The value in the current row; raises ADO's messages when the record set is closed or has
  // no current row.
  const Variant& Value() const;
  // Changes the value in the current row; refused by a read-only record set.
  void SetValue(const Variant& value);

 private:
  friend class Recordset;
  Field(Recordset& owner, size_t index, ColumnInfo info)
      : owner_(&owner), index_(index), info_(std::move(info)) {}

  Recordset* owner_;
  size_t index_;
  ColumnInfo info_;
};

class Fields {
 public:
  // 0 for a closed record set.
  int Count() const;
  // By 0-based position, or by name without regard to case; raises ADO's message for an item
  // that is not there.
  Field& Item(int index);
  Field& Item(const std::string& name);

 private:
  friend class Recordset;
  explicit Fields(Recordset& owner) : owner_(owner) {}
  Recordset& owner_;
  std::vector<Field> fields_;
};

class Recordset : public TInterfacedObject<IInterface> {
 public:
  Recordset();

  // Settings taken by Open.
  CursorLocationEnum CursorLocation = adUseServer;
  CursorTypeEnum CursorType = adOpenForwardOnly;
  LockTypeEnum LockType = adLockReadOnly;

  // Runs the command (which must have an active connection) and reads its first result.
  // Refused while open.
  void Open(const Ref<Command>& source, const Ref<Connection>& activeConnection,
            CursorTypeEnum cursorType, LockTypeEnum lockType, int options);

  ObjectStateEnum State() const;
  // Raises ADO's message when closed.
  bool Eof() const;
  void MoveNext();
  // Moves on by up to count rows as that many MoveNext calls would, stopping at the end;
  // answers the moves made, the one onto the end included. Only the row reached is read.
  int MoveForward(int count);
  // Raises ADO's message when closed.
  void Close();

  Fields& GetFields() noexcept { return fields_; }

  // Closes this record set and answers the command's next result: a record set (closed for a
  // result without rows), or null when there is none. Allowed on the closed record set of a
  // statement without rows, as long as its session is open.
  Ref<Recordset> NextRecordset();

  // Takes over a provider result (used by Command and Connection).
  void Attach(const Ref<Connection>& connection, std::unique_ptr<IProviderResult> result,
              LockTypeEnum lockType);

 protected:
  ~Recordset() override = default;

 private:
  friend class Field;
  friend class Fields;

  // The result belongs to the connection's present session (it may hold no rows).
  bool IsCurrent() const;
  // Current, with rows.
  bool IsOpen() const;
  void RequireOpen() const;
  // Reads the next row, or reaches the end.
  void Fetch();
  // No current row: every field reads null.
  void ReachEnd();

  Ref<Connection> connection_;
  uint64_t serial_ = 0;
  std::unique_ptr<IProviderResult> result_;
  Fields fields_;
  std::vector<Variant> row_;
  bool eof_ = true;
};

}  // namespace platform::ado
