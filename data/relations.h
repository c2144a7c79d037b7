// Relations and relational update: what writing or removing a record does to other
// files.
//
// A relation says how the key of a related record is computed from a record: the
// relation text of file f (register 4, data/structure.h) holds items «r»R«n»K«k»=expr,
// "relation n of f reaches file r by its key k, whose value is expr evaluated on f's
// current record". RelatedRecord reads that record and changes, creates or deletes
// it; on a table, while actions run, one UPDATE does the change.
//
// Relational-update actions are statements of the language kept in a text file beside
// the dictionary ("RELUPSQL.DAT" with a database connection, else "RELUP.DAT", behind
// the application prefix). Each line is «ff»«aa»«statements»: file number, action
// number, action. ActionsLoad puts the actions of a file into register 7, from the
// file's update base (FileControlBlock::update_base) on, action a in slot base + a;
// RecordPost writes a record and runs the selected actions with _SGN +1 (posted) or
// -1 (withdrawn); KeyWithdraw withdraws and removes every record of one key value.
//
// Records are reached through the data-file seam (data/data_file.h), so everything
// but the single UPDATE and the withdrawal in one transaction works the same on local
// indexed files. Texts returned are scratch copies released with the caller's mark.
#ifndef VELORA_DATA_RELATIONS_H_
#define VELORA_DATA_RELATIONS_H_

#include <cstdint>

#include "runtime/str_desc.h"

namespace velora {

// The loaded actions of every file.
inline constexpr uint16_t kRegActions = 7;

// Flags of RelatedRecord (FILEREL's mode).
inline constexpr uint16_t kRelGreaterEqual = 0x2;  // find >=; with _SCRSTAT 0x40 also step after
inline constexpr uint16_t kRelCreate = 0x4;        // create the related record when missing
inline constexpr uint16_t kRelCondition = 0x8;     // data is a condition to step by; with 0x4: delete
inline constexpr uint16_t kRelDelete = kRelCreate | kRelCondition;

// Values of _RELRES after a related-record operation.
inline constexpr int16_t kRelResNone = 0;
inline constexpr int16_t kRelResStepped = 2;
inline constexpr int16_t kRelResCreated = 4;
inline constexpr int16_t kRelResDeleted = 12;

// _UPSTAT bits.
inline constexpr uint16_t kUpActions = 0x1;       // actions run at all
inline constexpr uint16_t kUpSqlActions = 0x20;   // actions are running with a connection
inline constexpr uint16_t kUpNoExistCheck = 0x40; // RecordPost skips the existence check
// _SCRSTAT bit: the next related read steps on (cleared once it did).
inline constexpr uint16_t kScrStepRelated = 0x40;
// _LASTKEY value that makes that step go backwards.
inline constexpr int16_t kLastKeyBackward = 23;

// Flags of RecordPost.
inline constexpr uint16_t kPostRun = 0x100;        // run the actions posted (+1)
inline constexpr uint16_t kPostWithdraw = 0x200;   // run the actions withdrawn (-1)
inline constexpr uint16_t kPostWrite = 0x400;      // with the two above: the write below
inline constexpr uint16_t kPostWriteMask = 0x700;
inline constexpr uint16_t kPostInsert = 0x500;     // insert, run posted
inline constexpr uint16_t kPostDelete = 0x600;     // delete, run withdrawn
inline constexpr uint16_t kPostUpdate = 0x700;     // update, run withdrawn (old) and posted (new)
inline constexpr uint16_t kPostContribution = 0x800;  // skip records that carry nothing
inline constexpr uint16_t kPostNoActions = 0x1000;

// Flags of KeyWithdraw (low byte).
inline constexpr uint16_t kWithdrawCommit = 0x1;   // commit (also when the low byte is 0)
inline constexpr uint16_t kWithdrawRefuse = 0x2;   // rows there: kNoticeChangedCancelled, nothing removed

// The key number (*k) and key value (*value, a scratch copy) of the record of file r
// that relation n of file f reaches from f's current record: the expression of the
// item «r»R«n»K«k» of f's relation text, evaluated with f current (an item counts
// from its start: "13R1K2" is no item of file 3). A number is written the way the
// key's first field stores it when that field is numeric. kErrData (163) when there
// is no such item; the expression's error when it fails.
RuntimeError RelationKey(uint8_t f, uint8_t r, uint16_t n, uint16_t* k, StrDesc* value);

// Reads the related record (RelationKey) and, by the flags: deletes it (0xC) setting
// _RELRES 12; runs `data` (statements) on it and rewrites it; or, with kRelCreate when
// it is missing, creates it with its key fields set, runs `data` and inserts it
// (_RELRES 4). With kRelGreaterEqual and _SCRSTAT 0x40 it then steps to the next
// record (the previous when _LASTKEY is 23), with kRelCondition until `data` holds,
// sets _RELRES 2 and clears the bit. While actions run on a connection (_UPSTAT 0x20)
// a table's related rows are changed by RelatedUpdateSql instead (no read). `data`
// is evaluated with f current. An empty key value does nothing. Returns the read
// status (0, 1, 2) or the write's result; 128 and above are errors.
RuntimeError RelatedRecord(uint8_t f, uint8_t r, uint16_t n, uint16_t flags, StrDesc data);

// «UPDATE ONLY r SET set WHERE key k = value», `set` being the text value of the
// expression `data` after bracket substitution (empty: nothing is done). When no row
// matched and flags have kRelCreate, the record is inserted with its key fields set
// (_RELRES 4) and the UPDATE is sent once more. Results below 128 give 0.
// REQUIRES: r is a table of the connected database.
RuntimeError RelatedUpdateSql(uint8_t r, uint16_t k, StrDesc value, uint16_t flags, StrDesc data);

// Loads the actions of file f, unless it has them already or `selection` is "NONE".
// A relational-update file that is not there leaves f without actions and gives 0;
// one that cannot be read leaves f without actions and gives the read's error.
RuntimeError ActionsLoad(uint8_t f, StrDesc selection);
// Drops the slots of register 7 above `count`; every file whose actions lay there
// (update base `count` or more) has none afterwards.
void ActionsUnload(uint8_t f, uint16_t count);
// The text of the actions `selection` picks for file f: action 0, then each action
// the selection lists, joined with ';' (scratch copy). The selection is a comma list
// of numbers, or an expression giving one (evaluated with f current); "NONE" picks
// nothing; empty picks "1" when the file has one or two action slots and
// "1+(N_LINE{}>0)" (1 for a header, 2 for a line) when it has more and an N_LINE
// field. Actions are read from the file's update base. Empty without actions.
StrDesc ActionsSelect(uint8_t f, StrDesc selection);

// Writes the current record of f by flags (kPostInsert, kPostUpdate, kPostDelete)
// and runs the selected actions, with _SGN +1 on the record posted and -1 on the
// record as it was read (the saved half) withdrawn. With kPostContribution a record
// whose key 1 is blank, or whose `contribution` expression has the value it has on a
// blank record, writes nothing and runs no posted actions; with kPostRun (and not
// kPostWithdraw) an existing key 1 gives kNoticeBadKey (5) and nothing is done,
// unless _UPSTAT 0x40. Actions run only with _UPSTAT 0x1, f current.
RuntimeError RecordPost(uint16_t flags, uint8_t f, StrDesc selection, StrDesc contribution);

// Withdraws (RecordPost kPostWithdraw, last record first) every record of f whose key
// k equals `value`, then deletes them (on a table with one statement, the whole in one
// transaction). Stops at the first error. With kWithdrawRefuse and records there:
// kNoticeChangedCancelled, nothing done. Commits when the low byte of the flags is 0
// or has kWithdrawCommit (a commit error replaces a result below 128); a failure
// otherwise rolls back, so the connection is never left inside a transaction that
// failed. Inside a transaction someone else opened, neither begins nor ends one.
RuntimeError KeyWithdraw(uint8_t f, uint16_t k, StrDesc value, StrDesc selection, StrDesc contribution,
                         uint16_t flags);

}  // namespace velora

#endif  // VELORA_DATA_RELATIONS_H_
