/*
 * Sends each record operation to the operations table a file was opened with, which is kept in its
 * FileControlBlock. Ready runs before every record operation and opens a closed file for reading
 * first, so callers need not open it. Navigation results (read, find, range) are also stored as
 * the block's status through Stored; writes, counts and updates only return theirs. OpenWith
 * closes an open file before reopening it and drops the table when the open fails with an error.
 * Optional members give kErrRemoved when the table lacks them.
 */
#include "data/data_file.h"

#include "runtime/error_codes.h"
#include "runtime/item_list.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "runtime/variables.h"

namespace velora {

namespace {

// Only the first thirteen words have entries in kNavFlagWords; IMP and the words after it give
// kCmdOther.
constexpr char kNavCommands[] = "NEW,TOP,PRV,RLD,NXT,BOT,FND,SVE,INS,DEL,LST,NLS,BLS,IMP,MDE,DDE,PRN,TSL";
constexpr char kNavAliases[] = "NEXT=NXT:PREVIOUS=PRV:BOTTOM=BOT";
// Flag words of the first thirteen command words, in list order.
constexpr uint16_t kNavFlagWords[] = {kCmdNew, kCmdTop, kCmdPrv, kCmdRld, kCmdNxt, kCmdBot, kCmdFnd,
                                      kCmdSve, kCmdIns, kCmdDel, kCmdLst, kCmdOther, kCmdBls};

// File numbers run from 1 to FileCount(); 0 and anything above are rejected.
bool Defined(uint8_t f) { return f >= 1 && f <= FileCount(); }

// The operations of an open file, opening it for reading first when it is closed.
RuntimeError Ready(uint8_t f, const DataFileOps** ops) {
  if (!Defined(f)) return kErrFileNumber;
  FileControlBlock& block = FileControl(f);
  // A block that has operations but open mode 0 counts as closed and is opened again.
  if (block.ops == nullptr || block.open_mode == 0) {
    if (RuntimeError rc = DataFileOpen(f, kOpenRead)) return rc;
  }
  *ops = FileControl(f).ops;
  // Any nonzero code from the open, including a notice, has already been returned above.
  return *ops == nullptr ? kErrFileNotInit : kOk;
}

RuntimeError Stored(uint8_t f, RuntimeError status) {
  FileControl(f).status = static_cast<int16_t>(status);
  return status;
}

RuntimeError OpenWith(uint8_t f, int mode, const DataFileOps* ops) {
  if (!Defined(f)) return kErrFileNumber;
  if (DataFileIsOpen(f)) {
    if (RuntimeError rc = DataFileClose(f)) return rc;
  }
  // The block is reset by the opening; the operations are set first so that a read
  // done while opening (kOpenReadFirst) finds them.
  FileControl(f).ops = ops;
  RuntimeError rc = ops->open(f, mode);
  // Set again because the open resets the block, which clears the value set before it.
  FileControl(f).ops = ops;
  // Codes of kErrTypes and above leave no operations, so DataFileIsOpen is false; notices from
  // kOpenReadFirst keep the file open.
  if (rc >= kErrTypes) FileControl(f).ops = nullptr;
  return rc;
}

}  // namespace

uint16_t NavCommandFlags(StrDesc word) {
  ScratchScope scope;
  StrDesc upper = StrCase(StrTrim(word, 2), 1);
  // A word whose trim or case change fails is treated as an unknown command.
  if (!upper.ok()) return kCmdOther;
  const StrDesc alias = StrParam(StrLit(kNavAliases), upper);
  // An alias with an empty or failed result leaves the word as it is; for example "next" becomes
  // "NXT".
  if (alias.ok() && alias.len > 0) upper = alias;
  const uint16_t n = ItemIndex(StrLit(kNavCommands), upper);
  // Example: "NXT" is item 5 and gives kCmdNxt (0xF12); "IMP" is item 14, past the table, and
  // gives kCmdOther; 0 means the word is not listed.
  if (n == 0 || n > sizeof(kNavFlagWords) / sizeof(kNavFlagWords[0])) return kCmdOther;
  return kNavFlagWords[n - 1];
}

const DataFileOps* DataFileOpsOf(uint8_t f) {
  if (!Defined(f)) return nullptr;
  if (const DataFileOps* ops = FileControl(f).ops) return ops;
  FileEntry e;
  if (!FileEntryOf(f, &e)) return nullptr;
  return e.origin == kFileTable ? &kTableFileOps : &kLocalFileOps;
}

RuntimeError DataFileSelect(uint8_t f) {
  if (!Defined(f)) return kErrFileNumber;
  CurrentFile(f, true);
  return kOk;
}

RuntimeError DataFileOpen(uint8_t f, int mode) {
  if (!Defined(f)) return kErrFileNumber;
  FileEntry e;
  if (!FileEntryOf(f, &e)) return kErrFileNumber;
  return OpenWith(f, mode, e.origin == kFileTable ? &kTableFileOps : &kLocalFileOps);
}

RuntimeError DataFileOpenLocal(uint8_t f, int mode) { return OpenWith(f, mode, &kLocalFileOps); }

RuntimeError DataFileClose(uint8_t f) {
  if (!Defined(f)) return kErrFileNumber;
  const DataFileOps* ops = FileControl(f).ops;
  // A file that was never opened closes with no error.
  if (ops == nullptr) return kOk;
  const RuntimeError rc = ops->close(f);
  // The operations are dropped even when close fails, so the file counts as closed either way.
  FileControl(f).ops = nullptr;
  return rc;
}

bool DataFileIsOpen(uint8_t f) {
  return Defined(f) && FileControl(f).ops != nullptr && FileControl(f).open_mode != 0;
}

RuntimeError DataFileRead(uint8_t f, uint16_t flags, StrDesc cond, StrDesc limit) {
  const DataFileOps* ops = nullptr;
  if (RuntimeError rc = Ready(f, &ops)) return rc;
  // A cond or limit that is not ok is passed as empty, meaning no condition or no limit; unlike
  // DataFileRangeFirst, its error is not reported.
  return Stored(f, ops->read(f, flags, cond.ok() ? cond : StrLit(""), limit.ok() ? limit : StrLit("")));
}

RuntimeError DataFileFind(uint8_t f, uint16_t k, StrDesc value, uint16_t flags) {
  const DataFileOps* ops = nullptr;
  if (RuntimeError rc = Ready(f, &ops)) return rc;
  return Stored(f, ops->find(f, k, value, flags));
}

RuntimeError DataFileRangeFirst(uint8_t f, uint16_t k, StrDesc from, StrDesc to, StrDesc cond) {
  const DataFileOps* ops = nullptr;
  if (RuntimeError rc = Ready(f, &ops)) return rc;
  // A failed string (not ok, nonzero length) returns its error; a not-ok descriptor of length 0
  // means no condition.
  if (!cond.ok() && cond.len != 0) return StrErrorOf(cond);
  return Stored(f, ops->range_first(f, k, from, to, cond.ok() ? cond : StrLit("")));
}

RuntimeError DataFileRangeNext(uint8_t f) {
  const DataFileOps* ops = nullptr;
  if (RuntimeError rc = Ready(f, &ops)) return rc;
  return Stored(f, ops->range_next(f));
}

void DataFileRangeRelease(uint8_t f) {
  // Release uses no Ready, so a closed file is not opened just to forget its range.
  if (DataFileIsOpen(f)) FileControl(f).ops->range_release(f);
}

RuntimeError DataFileInsert(uint8_t f) {
  const DataFileOps* ops = nullptr;
  if (RuntimeError rc = Ready(f, &ops)) return rc;
  // Status is not stored in the block, so IER still shows the last navigation.
  return ops->insert(f);
}

RuntimeError DataFileRewrite(uint8_t f) {
  const DataFileOps* ops = nullptr;
  if (RuntimeError rc = Ready(f, &ops)) return rc;
  return ops->rewrite(f);
}

RuntimeError DataFileDelete(uint8_t f) {
  const DataFileOps* ops = nullptr;
  if (RuntimeError rc = Ready(f, &ops)) return rc;
  return ops->remove(f);
}

RuntimeError DataFileEmpty(uint8_t f) {
  const DataFileOps* ops = nullptr;
  if (RuntimeError rc = Ready(f, &ops)) return rc;
  return ops->empty(f);
}

RuntimeError DataFileCount(uint8_t f, uint16_t k, StrDesc from, StrDesc to, StrDesc cond, int64_t* n) {
  const DataFileOps* ops = nullptr;
  if (RuntimeError rc = Ready(f, &ops)) return rc;
  return ops->count(f, k, from, to, cond, n);
}

RuntimeError DataFileUpdateWhere(uint8_t f, StrDesc cond, StrDesc assign, int64_t* n) {
  const DataFileOps* ops = nullptr;
  if (RuntimeError rc = Ready(f, &ops)) return rc;
  return ops->update_where(f, cond, assign, n);
}

RuntimeError DataFileWorkBegin(uint8_t f) {
  const DataFileOps* ops = nullptr;
  if (RuntimeError rc = Ready(f, &ops)) return rc;
  // Ready may already have opened the file before kErrRemoved is returned.
  return ops->work_begin != nullptr ? ops->work_begin(f) : kErrRemoved;
}

RuntimeError DataFileWorkEnd(uint8_t f, bool keep) {
  const DataFileOps* ops = nullptr;
  if (RuntimeError rc = Ready(f, &ops)) return rc;
  return ops->work_end != nullptr ? ops->work_end(f, keep) : kErrRemoved;
}

RuntimeError DataFileWorkMark(uint8_t f, int action) {
  const DataFileOps* ops = nullptr;
  if (RuntimeError rc = Ready(f, &ops)) return rc;
  return ops->work_mark != nullptr ? ops->work_mark(f, action) : kErrRemoved;
}

RuntimeError DataFileBulkInsert(uint8_t f, const DataFileFeed& feed, int64_t* inserted) {
  *inserted = 0;
  const DataFileOps* ops = nullptr;
  if (RuntimeError rc = Ready(f, &ops)) return rc;
  return ops->bulk_insert != nullptr ? ops->bulk_insert(f, feed, inserted) : kErrRemoved;
}

void DataFileCloseAll() {
  // Close errors are ignored; files that were never opened close with kOk.
  for (uint8_t f = 1; f <= FileCount(); ++f) (void)DataFileClose(f);
}

}  // namespace velora
