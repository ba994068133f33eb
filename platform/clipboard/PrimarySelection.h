#pragma once
// The display's primary selection lent to a paste, for terminals whose paste keys insert the
// primary selection and never the clipboard: while a lease lives its text is what the selection
// offers (read only when a client asks, which the lease notes); when it ends the selection holds
// again what it held before (the text another client had selected, now offered by this process
// until someone selects anew), or nothing, unless a client took the selection in between.
//
// Contract:
//  1. `offer` answers null where there is no X display or the selection cannot be taken; the
//     earlier owner's text is read (UTF8_STRING, then text/plain) before the selection is taken.
//  2. `requested` is true once a client other than this process asked for the lent text;
//     `requestedBy` once a client of the given process asked, or one whose process the server
//     cannot tell (0 asks for any client, as `requested`), so a clipboard manager reading every
//     new selection is not taken for the terminal the text was lent to.
//  3. The process keeps one connection for the primary selection, made at the first lease, so
//     the text put back stays offered after the lease ended. A lease after that connection failed
//     (its server ended; another may have come up under the same display name), or after no
//     connection could be made, connects anew.
//  4. Where the desktop session handed over a primary selection of its own
//     (`preferPrimarySelection`: a Wayland compositor's, which reaches native windows whatever
//     window has the focus), every lease uses it in place of the X display's.

#include <cstdint>
#include <memory>
#include <string_view>

namespace murmurquill::platform::clipboard {

class X11Selection;

// The desktop session's own primary selection (see 4); null goes back to the X display's.
void preferPrimarySelection(std::shared_ptr<X11Selection> selection);

class PrimarySelectionLease {
 public:
  static std::unique_ptr<PrimarySelectionLease> offer(std::u16string_view text);
  ~PrimarySelectionLease();
  PrimarySelectionLease(const PrimarySelectionLease&) = delete;
  PrimarySelectionLease& operator=(const PrimarySelectionLease&) = delete;

  bool requested() const;
  bool requestedBy(std::uint32_t processId) const;

  struct State;
  explicit PrimarySelectionLease(std::shared_ptr<State> state);

 private:
  std::shared_ptr<State> state_;
};

}  // namespace murmurquill::platform::clipboard
