// The IP cache: "ipcache.dat" in CachePath remembers the IPv4 addresses the
// SMTP sender resolved for mail hosts, so later deliveries may skip the DNS
// query (when the control Flags have SysFlagIpCache).
//
// File format: fixed 256-byte records, appended in time order (newest
// last), no header: host char[128] then address char[128], each
// NUL-terminated inside its field. The file stays below IpCacheSize KB:
// an add that would reach the limit drops the oldest records.
//
// Every read-modify-write (add, remove) runs under an exclusive lock on a
// lock file beside the cache, across threads and processes, and a rewrite
// goes through a work file in CachePath ("ipaddr.dn$" for adds, "ipaddr.del"
// for removals) that is fsynced and renamed over the cache: a crash or a
// concurrent reader sees the old or the new cache, never a torn one. A
// lookup takes no lock; it reads whichever file is in place.
//
// All calls may be made from any thread of any process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr size_t kIpCacheHostWidth = 128;
inline constexpr size_t kIpCacheAddressWidth = 128;
inline constexpr size_t kIpCacheRecordSize = 256;

// The addresses of the host's newest entry, joined by single blanks, in the
// order they were given to IpCacheAdd; returns their number (0 when the
// host is not cached or there is no cache).
int IpCacheLookup(const char* host, std::string& addresses);

// Removes those cached addresses of `host` that begin with one of the
// blank-separated `addresses` (without regard to case). A missing cache is
// created empty. False when a file cannot be opened or created; the cache
// is then unchanged.
bool IpCacheRemove(const char* host, const char* addresses);

// Appends one record per blank-separated address of `addresses` (`count` of
// them, used for the size limit). Unless `keepOld` is set, the host's
// earlier records are dropped first. False when a file cannot be opened or
// created; the cache is then unchanged.
bool IpCacheAdd(const char* host, const char* addresses, int count, bool keepOld);
