#pragma once
// The application's side of the application-link pipe to the launcher that started it.
//
// 1. `create` checks the hand-off and throws std::invalid_argument "Invalid native Launcher
//    connection" unless the launcher image path is absolute, its process id is not 0, the nonce
//    is 32 characters of 0-9a-f, the pipe name is "\\.\pipe\MurmurQuill.Launcher.<pid>.<nonce>",
//    the runtime job name begins with "Local\MurmurQuill.Runtime.", the environment is "test" or
//    "production" and the creation time is digits only (or empty).
// 2. One worker thread does all pipe traffic: a cycle at least once a second connects when needed
//    (the pipe's server must be the launcher process, a process of this user whose creation time
//    and image are the hand-off's; then the handshake "launcher.initialize" must name this run),
//    asks "launcher.getState", sends pending reports (health, channel, readiness), one queued
//    request, the update check every 30 minutes once readiness was accepted, and "launcher.getState"
//    again for the observers. Any failure resets the connection; the observers then see
//    {"kind":"unavailable"} and the next cycle reconnects.
//    When the system refuses the worker's start, the observers see {"kind":"unavailable"}, a
//    request is answered `rejected` at once, and each later report or request tries the start
//    again: a refusal never ends the link, and no answer waits for a worker that is not there.
// 3. States and answers reach observers and callbacks on the UI executor, never after `stop`.
//    At most 64 requests wait; the 65th is answered `rejected` at once.
// 4. Before connecting, the launcher is identified by the hand-off's process id and creation time
//    (and its image); when that process is gone, replaced or ended, a new launcher from the
//    installation, signed by the same signer as the running program, is started to adopt this
//    process (LauncherIdentity.h), within the recovery record's budget and never after the exit
//    was announced. The client then talks to it on its new pipe with the nonce it was given.
// 5. When no such launcher can be started (the budget spent, the exit announced, a signature that
//    does not match), a launcher the user started may have taken this process over from the
//    records: the client asks the installation's activation pipe for its link (this process's id,
//    creation time and run), only of a server that is the installation's launcher program, and
//    takes the answer only when it names that server; it then talks to it as to its own.
// The destructor stops and joins the worker; it must not run on the worker.

#include <filesystem>
#include <memory>

#include "App/NativeShell/Launcher/LauncherHandOff.h"
#include "App/NativeShell/Application/ShellNeighbours.h"
#include "Services/Foundation/Threading/SerialExecutor.h"

namespace murmurquill {

class NativeApplicationRecovery;

class NativeLauncherClient final : public INativeLauncherLink,
                                   public std::enable_shared_from_this<NativeLauncherClient> {
 public:
  // `hostExecutable`: the running program whose signer a new launcher must share (empty: this
  // process's own image).
  static std::shared_ptr<NativeLauncherClient> create(ISerialExecutor& uiExecutor, LauncherEnvironment environment,
                                                      std::shared_ptr<NativeApplicationRecovery> recovery,
                                                      std::filesystem::path hostExecutable = {});
  ~NativeLauncherClient() override;
  NativeLauncherClient(const NativeLauncherClient&) = delete;
  NativeLauncherClient& operator=(const NativeLauncherClient&) = delete;

  void start() override;
  void stop() override;
  ObserverConnection addObserver(std::weak_ptr<INativeLauncherObserver> observer) override;
  void notifyApplicationReady() override;
  void reportRuntimeFailure() override;
  void activateUpdate(std::unique_ptr<INativeLauncherCallback> callback, bool relaunch) override;
  void setExitIntent(std::unique_ptr<INativeLauncherCallback> callback) override;
  void setUpdateChannel(const std::string& channel) override;

  struct Impl;

 private:
  explicit NativeLauncherClient(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace murmurquill
