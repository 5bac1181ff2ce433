#pragma once
// The nesting of a driver connection's transactions. Levels are counted: only the outermost
// Start begins a transaction on the server, and only the end of the last level commits it.
// What a Rollback inside the transaction does is the driver's rule, stated when its counter is
// made. ForceCommit commits whatever the count.
//
// The count changes before the server is asked to end the transaction, so a failed commit or
// rollback leaves no level open; it changes after the server began one, so a failed begin opens
// none. A counter is used by one thread at a time, as its connection.

namespace zolt {

class TTransactionNesting {
 public:
  enum class TInnerRollback {
    Deferred,          // an inner Rollback only ends its level; the outermost one rolls back
    WholeTransaction,  // a Rollback at any level rolls the whole transaction back
  };

  explicit TTransactionNesting(TInnerRollback innerRollback) noexcept
      : innerRollback_(innerRollback) {}

  // The levels open.
  int Count() const noexcept { return count_; }

  // Opens one level; begin() runs first when none is open.
  template <class Begin>
  void Start(const Begin& begin) {
    if (count_ == 0) begin();
    ++count_;
  }

  // Ends one level; commit() runs when it was the last. Nothing when no level is open.
  template <class End>
  void Commit(const End& commit) {
    if (count_ == 0) return;
    if (--count_ == 0) commit();
  }

  // Ends one level or all of them, by the driver's rule; rollback() runs when none is left
  // open. Nothing when no level is open.
  template <class End>
  void Rollback(const End& rollback) {
    if (count_ == 0) return;
    count_ = innerRollback_ == TInnerRollback::Deferred ? count_ - 1 : 0;
    if (count_ == 0) rollback();
  }

  // Forgets every level without ending anything: for a transaction the server never began
  // (a deferred begin that failed).
  void Abandon() noexcept { count_ = 0; }

  // Ends every level; commit() runs. Nothing when no level is open.
  template <class End>
  void ForceCommit(const End& commit) {
    if (count_ == 0) return;
    count_ = 0;
    commit();
  }

 private:
  TInnerRollback innerRollback_;
  int count_ = 0;
};

}  // namespace zolt
