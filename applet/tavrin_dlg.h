// TavrinDlg: the configuration dialog of one server, local or remote. It
// holds the settings every page edits, loads them (SetData), collects and
// writes them (SaveData) and, locally, reloads or restarts the running
// services afterwards; remotely it keeps the one control-protocol session
// and ends it when the connection breaks, going back to the local settings
// so that a remote server's values never reach the local registry.
//
// GUI thread only.
#pragma once

#include <string>

#include "applet/config_session.h"
#include "applet/index_dialog.h"
#include "applet/settings_set.h"

namespace applet {

// Resource id and window class of the dialog.
inline constexpr int kTavrinDlgId = 1100;
inline constexpr const char* kTavrinDlgClass = "TAVRIN";
inline constexpr int kTavrinDlgStyle = 0x312;

class TavrinDlg : public TIndexDialog {
  Q_OBJECT
 public:
  // `connectText`: "host;login;password" (at most 254 characters are kept);
  // empty for the local server.
  TavrinDlg(QWidget* parent, const std::string& connectText);
  ~TavrinDlg() override;

  // Adds the pages this build has, in tab order.
  void AddPages();

  AppletSettings& settings() { return settings_; }
  bool remote() const { return session_.IsOpen(); }
  ConfigSession& session() { return session_; }
  const std::string& connectText() const { return connectText_; }
  const std::string& helpFile() const { return helpFile_; }
  bool restartServices() const { return restartServices_; }
  void SetRestartServices() { restartServices_ = true; }

  void SetData() override;
  bool SaveData() override;
  bool CanClose() override;

  // Connecting and disconnecting (the System page's buttons and set-up).
  void ConnectFromText();
  void ConnectWithDialog();
  void Disconnect();
  // After a failed send on the session: close it, tell the user when even
  // "QUIT" could not be sent, and show the local settings again.
  void EndSession();

 protected:
  void SetupWindow() override;
  void EvDestroy() override;

 private:
  // Opens the session; on failure shows 4082 and stays local. True when
  // open.
  bool OpenSession(const std::string& host, const std::string& login, const std::string& password, int port);
  void LoadLocal();

  AppletSettings settings_;
  // The settings as the pages last showed them (loaded or saved): a local
  // save writes only what differs from them.
  AppletSettings loaded_;
  ServerSettingsBlock localFacts_;  // the local machine's network facts
  ConfigSession session_;
  std::string connectText_;
  std::string helpFile_;
  bool restartServices_ = false;
  bool inSetData_ = false;
};

}  // namespace applet
