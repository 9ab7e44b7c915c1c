// The registry: a hierarchical store of keys holding typed values, kept as
// files under $TAVRIN_HOME/registry/<hive>/ (one REGEDIT4-style text file per
// key, readable and editable by an administrator).
//
// Guarantees every caller may rely on:
//  - Key paths use "\" between levels (as the settings code spells them);
//    key and value names are compared without regard to case (ASCII).
//  - A reader never sees a half-written key: writers lock the key file and
//    replace it by rename. Two processes writing different values of the same
//    key never lose each other's values (each write is read-modify-write under
//    the lock).
//  - Every key file is created readable by its owner only (0600), because
//    keys hold scrambled passwords and the scramble is no protection.
//  - A value read with a size limit it does not fit counts as missing, as
//    does a value of another type than asked for.
// All calls are safe from any thread and any number of processes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class Hive { LocalMachine, CurrentUser };

enum class RegType { None = 0, String = 1, Dword = 4, MultiString = 7 };

struct RegValue {
  std::string name;
  RegType type = RegType::None;
  std::string text;                 // String
  uint32_t dword = 0;               // Dword
  std::vector<std::string> multi;   // MultiString
};

// Makes sure the store exists ($TAVRIN_HOME, and its registry directory
// readable by the owner only); true when it does. Writers call it themselves;
// the service manager stand-in uses it as its "open".
bool RegOpenStore();
// True when the folder `home` holds a store of its own (its machine hive),
// whether it is the running home or not.
bool RegStoreIn(const std::string& home);

// True when the key exists.
bool RegKeyExists(Hive hive, const std::string& key);
// Creates the key and its missing parents; true when it exists afterwards.
bool RegCreateKey(Hive hive, const std::string& key);
// Deletes the key with all its sub-keys; false when it did not exist.
bool RegDeleteKey(Hive hive, const std::string& key);

// Type of a value, RegType::None when the key or value is missing.
RegType RegValueType(Hive hive, const std::string& key, const std::string& name);

// Reads a text value. `limit` is the byte size of the caller's field
// including its terminating NUL (as Windows counts): a text of limit bytes or
// more does not fit and is missing. False when missing or not a String.
bool RegReadString(Hive hive, const std::string& key, const std::string& name,
                   size_t limit, std::string& out);
// Reads a DWORD; false when missing or not a Dword.
bool RegReadDword(Hive hive, const std::string& key, const std::string& name, uint32_t& out);
bool RegReadMultiString(Hive hive, const std::string& key, const std::string& name,
                        std::vector<std::string>& out);

// Reads every value of a key at once (one consistent snapshot); false when
// the key does not exist, or when its file is there but cannot be read
// (errno tells why; `out` is then empty and must not be taken for the
// key's values). Writers refuse such a key too, rather than replace values
// they could not read.
bool RegReadKey(Hive hive, const std::string& key, std::vector<RegValue>& out);

// A line of a key's file that holds no value this store can read: a
// mistyped type or number (`"Flags"=dwrd:00600191`), an unterminated text,
// a name without its quotes or with one missing (`"PortEx=dword:000009dd`).
// Readers see no value for it; the line stays in the file as it is while a
// name can be told from it (a write of that value replaces it; a line that
// names nothing is dropped by the next write of the key).
struct RegUnreadableLine {
  int line = 0;        // in the key's file, from 1
  std::string name;    // the value it names or seems to name; "" when none
  std::string text;    // the line as it stands
};

// RegReadKey with what a reader needs to report a damaged key: the file the
// values come from and the lines of it that could not be read.
struct RegKeyContents {
  std::string file;
  std::vector<RegValue> values;
  std::vector<int> lines;  // where values[i] starts in the file (from 1)
  std::vector<RegUnreadableLine> unreadable;
};
bool RegReadKey(Hive hive, const std::string& key, RegKeyContents& out);

// Writers create the key (and parents) when missing. False on any failure
// (the key file is then unchanged).
bool RegWriteString(Hive hive, const std::string& key, const std::string& name, const std::string& text);
bool RegWriteDword(Hive hive, const std::string& key, const std::string& name, uint32_t value);
bool RegWriteMultiString(Hive hive, const std::string& key, const std::string& name,
                         const std::vector<std::string>& values);
// Writes several values in one atomic replacement of the key file.
bool RegWriteValues(Hive hive, const std::string& key, const std::vector<RegValue>& values);
// Deletes one value; false when it was not there.
bool RegDeleteValue(Hive hive, const std::string& key, const std::string& name);

// Names of the values / direct sub-keys of a key, in stored order.
std::vector<std::string> RegEnumValues(Hive hive, const std::string& key);
std::vector<std::string> RegEnumSubKeys(Hive hive, const std::string& key);

}  // namespace platform
