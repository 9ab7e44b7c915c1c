// systemd units for the registered services: where systemd runs, a service
// installed with "-install" or "-autoinst" also gets a unit, so the system
// itself starts it ("-autoinst": at boot) and stops it at shutdown; "-remove"
// takes the unit away again.
//
// The unit runs the registered program in console mode
// ("ExecStart=<program> -noservice"), where it reports its state as a
// service does, so the tools and the watchdog see it; a reload is the
// suite's reload signal ("ExecReload=/bin/kill -HUP $MAINPID"); TAVRIN_HOME
// names the home the service was installed in.
//
// The unit folder is $TAVRIN_SYSTEMD_UNIT_DIR when set (tests point it at a
// folder of their own), else /etc/systemd/system when systemd runs
// (/run/systemd/system exists), else there is none and no unit is written
// ($TAVRIN_SYSTEMD_UNIT_DIR=none says there is none where systemd runs).
// Enabling is the link that "systemctl enable" makes for
// WantedBy=multi-user.target; in the system's own folder systemd is then
// told to read its units again ("systemctl daemon-reload").
//
// Any thread; each call works on the files it names.
#pragma once

#include <string>

namespace platform {

struct ServiceUnit {
  std::string serviceName;  // "TavrinSmtp"
  std::string description;  // "TAVRIN Smtp-Service"
  std::string program;      // absolute path of the program
  std::string home;         // TAVRIN_HOME of the service
};

// "tavrinsmtp.service" for "TavrinSmtp".
std::string ServiceUnitFileName(const std::string& serviceName);

// The text of the unit file.
std::string ServiceUnitText(const ServiceUnit& unit);

// Why `unit` cannot be written ("" when it can): systemd reads a unit line
// by line, so a line break in the home or the program's path - or any other
// control character - would end its line, and what follows would be read
// as a directive of the path's own choosing. Such a path is refused rather
// than escaped: the service could not be run under it anyway.
std::string ServiceUnitRefusal(const ServiceUnit& unit);

// The unit folder as described above; empty when units are not used.
std::string ServiceUnitDir();

// Writes the unit into `dir` (replacing one of the same name) and, with
// `enable`, links it into multi-user.target.wants; without it an existing
// link is removed. `path` receives the unit file's path. False with the
// reason in `err` (also for a unit ServiceUnitRefusal refuses; nothing is
// written then).
bool WriteServiceUnit(const std::string& dir, const ServiceUnit& unit, bool enable, std::string& path,
                      std::string& err);

// True when the unit of `serviceName` is in `dir` and linked to start at boot.
bool ServiceUnitEnabled(const std::string& dir, const std::string& serviceName);

// Removes the unit of `serviceName` and its link from `dir`. True when
// nothing is left (also when there was none); `removed` tells whether a
// unit file was there.
bool RemoveServiceUnit(const std::string& dir, const std::string& serviceName, bool& removed, std::string& err);

}  // namespace platform
