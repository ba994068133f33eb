// The floating widget's page. It talks to the application only through window.murmurQuill:
// it opens its view, draws every view-state document it is sent (whole documents, never
// partial updates), shows the microphone level while recording and sends the session commands.
(() => {
  "use strict";
  const api = window.murmurQuill;
  if (!api) return;

  const $ = (id) => document.getElementById(id);
  const capsule = $("capsule");
  const primary = $("primary");
  const icon = $("icon");
  const meter = $("meter");
  const spinner = $("spinner");
  const label = $("label");
  const end = $("end");
  const capsuleAction = $("capsule-action");
  const viewChanges = $("view-changes");
  const card = $("card");
  const cardTitle = $("card-title");
  const cardBody = $("card-body");
  const cardActions = $("card-actions");
  const menu = $("menu");
  const clipMute = $("clip-mute");
  const clipClose = $("clip-close");
  const toast = $("toast");

  let session = null;
  let generation = 0;
  let state = null;
  let surfaceRevision = 0;
  let dismissTimer = 0;
  let toastTimer = 0;
  let shownIntroduction = 0;
  let surface = null;  // the host's last surface: where the window is on the screen, and its scale
  // What was reported as shown, so that each prompt is reported once.
  let shownLearningPrompt = "";
  let shownReminder = "";
  let shownHint = false;

  const invoke = (method, params = {}) => {
    if (!session) return Promise.resolve(undefined);
    return api.invoke(session, method, params).catch((error) => console.warn(method, error.message));
  };

  const button = (text, onClick, options = {}) => {
    const element = document.createElement("button");
    element.type = "button";
    element.textContent = text || "";
    if (options.main) element.className = "main";
    if (options.disabled) element.disabled = true;
    if (options.label) element.setAttribute("aria-label", options.label);
    element.addEventListener("click", onClick);
    return element;
  };

  // The target application's icon arrives as BGRA rows; a fallback icon is our own mark.
  let iconKey = null;
  const showIcon = (appIcon) => {
    const usable = appIcon && !appIcon.isFallback && appIcon.width > 0 && appIcon.height > 0 && appIcon.bgraBase64;
    if (!usable) {
      icon.className = "icon";
      iconKey = null;
      return;
    }
    if (iconKey === appIcon.key) return;
    const bytes = Uint8Array.from(atob(appIcon.bgraBase64), (c) => c.charCodeAt(0));
    if (bytes.length !== appIcon.width * appIcon.height * 4) return;
    for (let i = 0; i < bytes.length; i += 4) [bytes[i], bytes[i + 2]] = [bytes[i + 2], bytes[i]];
    icon.width = appIcon.width;
    icon.height = appIcon.height;
    icon.getContext("2d").putImageData(new ImageData(new Uint8ClampedArray(bytes.buffer), appIcon.width, appIcon.height), 0, 0);
    icon.className = "icon app";
    iconKey = appIcon.key;
  };

  const cardFor = (s) => {
    const actions = [];
    let title = "";
    let body = "";
    const closeButton = (onClick, label) => button("\u00d7", onClick, { label });
    switch (s.contentKind) {
      case "bluetoothWarning": {
        const noticeId = s.microphoneNoticeId;
        title = s.primaryText;
        body = s.feedbackBodyText;
        actions.push(button(s.actionText, () => widgetAction(noticeId), { main: true }));
        actions.push(button(s.feedbackActionText, () => invoke("desktopWidget.suppressBluetoothWarning", { noticeId })));
        actions.push(closeButton(() => invoke("desktopWidget.dismissMicrophoneNotice", { noticeId }),
          s.dismissButtonAccessibleName));
        break;
      }
      case "learnedWord": {
        const prompt = s.learningPrompt;
        title = s.primaryText;
        body = null;
        cardBody.replaceChildren(...learnedSentence(s));
        const suppress = document.createElement("label");
        suppress.className = "suppress";
        const box = document.createElement("input");
        box.type = "checkbox";
        suppress.append(box, document.createTextNode(s.learnedSuppress || ""));
        const finish = (act) => invoke("desktopWidget.finishLearningPrompt", { prompt, act, suppress: box.checked });
        actions.push(suppress);
        actions.push(button(s.learnedAction, () => finish(true), { main: true }));
        actions.push(closeButton(() => finish(false), s.dismissButtonAccessibleName));
        const key = JSON.stringify(prompt);
        if (prompt && shownLearningPrompt !== key) {
          shownLearningPrompt = key;
          invoke("desktopWidget.learningPromptDidAppear", { prompt });
        }
        break;
      }
      case "learnedLanguage": {
        const reminder = s.learnedLanguageReminder || {};
        const answer = (action) => invoke("desktopWidget.learnedLanguageReminder", { id: reminder.id, action });
        title = s.primaryText;
        body = s.feedbackBodyText;
        actions.push(button(s.feedbackActionText, () => answer("undo"), { disabled: Boolean(reminder.isRemoving) }));
        actions.push(button(s.actionText, () => answer("dismiss"), { main: true }));
        actions.push(closeButton(() => answer("dismiss"), s.dismissButtonAccessibleName));
        if (reminder.id && shownReminder !== reminder.id) {
          shownReminder = reminder.id;
          answer("shown");
        }
        break;
      }
      case "handsFreeHint": {
        title = s.primaryText;
        body = null;
        const keys = document.createElement("kbd");
        keys.textContent = s.tooltipShortcut || "";
        cardBody.replaceChildren(document.createTextNode(s.tooltipPrefix || ""), keys,
          document.createTextNode(s.tooltipSuffix || ""));
        actions.push(closeButton(() => dismiss(s), s.dismissButtonAccessibleName));
        break;
      }
      case "microphonePrompt":
        title = s.newMicrophoneTitle || s.primaryText;
        body = s.newMicrophoneBody || s.feedbackBodyText;
        actions.push(button(s.useNewMicrophoneText, () => invoke("desktopWidget.useNewMicrophone", {
          optionId: s.newMicrophoneOptionId, promptRevision: s.newMicrophonePromptRevision }), { main: true }));
        actions.push(button(s.keepCurrentMicrophoneText, () => invoke("desktopWidget.keepCurrentMicrophone", {
          optionId: s.newMicrophoneOptionId, promptRevision: s.newMicrophonePromptRevision })));
        break;
      case "lastDictationFallback":
        title = s.fallbackTitle;
        body = s.fallbackText || s.fallbackBodyText;
        actions.push(button(s.fallbackCopyText, () => invoke("desktopWidget.requestFallbackCopy", {
          dictationId: s.fallbackDictationId }), { main: true }));
        actions.push(button("\u00d7", () => dismiss(s), { label: s.fallbackCloseAccessibleName }));
        break;
      case "clipboardIntroduction": {
        title = s.primaryText;
        body = s.feedbackBodyText;
        const answer = (action) => promptAction(action, s.clipboardPromptSerial);
        actions.push(button(s.actionText, () => answer("accepted"), { main: true }));
        actions.push(button(s.feedbackActionText, () => answer("settings")));
        actions.push(button("\u00d7", () => answer("dismissed"), { label: s.dismissButtonAccessibleName }));
        if (shownIntroduction !== s.clipboardPromptSerial) {
          shownIntroduction = s.clipboardPromptSerial;
          answer("shown");
        }
        break;
      }
      case "editFeedback":
        title = s.editFeedbackTitle;
        if (s.editFeedbackPresentation === "changes") {
          body = null;
          cardBody.replaceChildren(...changeSegments(s.editChangeSegments));
          if (s.editChangesText) actions.push(note(s.editChangesText));
        } else {
          body = s.editFeedbackBody;
        }
        if (s.editFeedbackPresentation !== "failed") actions.push(...ratingButtons(s));
        if (s.showsUndoEdit && s.editFeedbackPresentation === "changes") {
          actions.push(button(s.editUndoText, () => invoke("desktopWidget.undoEdit"), { disabled: !s.canUndoEdit }));
        }
        if (s.editFeedbackPresentation !== "failed") {
          actions.push(button(s.editCopyText, () => invoke("desktopWidget.copyEditResult")));
        }
        actions.push(closeButton(() => dismiss(s), s.dismissButtonAccessibleName));
        break;
      default:
        title = s.primaryText;
        body = s.feedbackBodyText;
        if (s.feedbackActionText) {
          actions.push(button(s.feedbackActionText, () => invoke("desktopWidget.activateFeedbackAction"), {
            main: true, disabled: !s.isFeedbackActionEnabled }));
        }
        if (s.showsOpenHistory) actions.push(button(s.openHistoryText, () => invoke("desktopWidget.openHistory")));
        actions.push(button("\u00d7", () => dismiss(s), { label: s.dismissButtonAccessibleName }));
    }
    cardTitle.textContent = title || "";
    if (body !== null) cardBody.textContent = body || "";
    cardActions.replaceChildren(...actions);
  };

  // The learned sentence: what the dictation heard, the word it learned struck out and the
  // correction marked, then the rest with its corrected parts marked.
  const learnedSentence = (s) => {
    const parts = [document.createTextNode(s.learnedPrefix || "")];
    if (s.learnedRemoved) {
      const removed = document.createElement("del");
      removed.textContent = s.learnedRemoved;
      parts.push(removed, document.createTextNode(" "));
    }
    const inserted = document.createElement("mark");
    inserted.textContent = s.learnedInserted || "";
    parts.push(inserted);
    const suffix = Array.isArray(s.learnedSuffixParts) && s.learnedSuffixParts.length
      ? s.learnedSuffixParts : [{ text: s.learnedSuffix || "", corrected: false }];
    for (const part of suffix) {
      if (!part.corrected) {
        parts.push(document.createTextNode(part.text || ""));
        continue;
      }
      const marked = document.createElement("mark");
      marked.textContent = part.text || "";
      parts.push(marked);
    }
    if (!s.learnedPrefix && !s.learnedInserted && !suffix.some((part) => part.text)) {
      return [document.createTextNode(s.learnedBody || "")];
    }
    return parts;
  };

  // The word changes of a voice edit: removed words struck out, inserted ones marked.
  const changeSegments = (segments) => (segments || []).map((segment) => {
    if (segment.kind === "unchanged") return document.createTextNode(segment.text || "");
    const element = document.createElement(segment.kind === "deleted" ? "del" : "ins");
    element.textContent = segment.text || "";
    return element;
  });

  const note = (text) => {
    const element = document.createElement("span");
    element.className = "note";
    element.textContent = text;
    return element;
  };

  // Helpful and not helpful, the one the user chose pressed.
  const ratingButtons = (s) => [true, false].map((helpful) => {
    const element = button(helpful ? "\u{1F44D}" : "\u{1F44E}",
      () => invoke("desktopWidget.submitEditFeedback", { helpful }),
      { label: helpful ? s.editHelpfulAccessibleName : s.editNotHelpfulAccessibleName });
    element.setAttribute("aria-pressed", String(s.selectedEditFeedback === helpful));
    return element;
  });

  // A microphone notice's action. The host asks the application for the microphone settings (with
  // the selector for "Switch") once the answer names an action, so the page opens nothing itself:
  // a menu of its own here would be a second selector over the main window's.
  const widgetAction = (noticeId) => invoke("desktopWidget.activateWidgetAction", { noticeId });

  // The action a text-action capsule offers beside its text: the feedback's ("Try again",
  // "Recover", "Got it") or a notice's ("Settings"). The clipboard delivery has buttons of its own.
  const textAction = (s) => {
    if (!s || s.mode !== "textActionCapsule" || s.contentKind === "clipboardDelivery") return null;
    if (s.feedbackPrompt && s.feedbackPrompt !== "none" && s.feedbackActionText) {
      return { text: s.feedbackActionText, disabled: !s.isFeedbackActionEnabled,
        run: () => invoke("desktopWidget.activateFeedbackAction") };
    }
    if (s.actionKind && s.actionKind !== "none" && s.actionText) {
      const noticeId = s.microphoneNoticeId;
      return { text: s.actionText, disabled: false, run: () => widgetAction(noticeId) };
    }
    return null;
  };

  // The user's close, or (timedOut) the view's own countdown ending.
  const dismiss = (s, timedOut) => invoke("desktopWidget.dismissTransientState",
    timedOut ? { expectedContentKind: s.contentKind, timedOut: true } : { expectedContentKind: s.contentKind });
  const promptAction = (action, serial) => invoke("desktopWidget.clipboardPromptAction", { action, serial });

  // The copy's receipt points at the top of the capsule from a window of its own; without a
  // capsule on the screen (or a surface to place it by) the page shows it itself.
  const showReceipt = (title) => {
    const text = typeof title === "string" ? title : "";
    if (!text) return;
    const box = capsule.hidden ? null : capsule.getBoundingClientRect();
    if (!box || !surface || typeof surface.scale !== "number") {
      showToast(text);
      return;
    }
    const receipt = {
      x: Math.round(surface.screenLeft + (box.left + box.width / 2) * surface.scale),
      y: Math.round(surface.screenTop + box.top * surface.scale),
      title: text,
    };
    api.setClipboardReceipt(receipt).then((shown) => { if (shown === false) showToast(text); })
      .catch(() => showToast(text));
  };

  const showToast = (text) => {
    clearTimeout(toastTimer);
    toast.textContent = text || "";
    toast.hidden = !text;
    toastTimer = setTimeout(() => { toast.hidden = true; }, 2500);
  };

  const render = (s) => {
    state = s;
    clearTimeout(dismissTimer);
    const mode = s && s.isVisible ? s.mode : "hidden";
    const cardModes = ["choiceCard", "messageCard", "detailCard"];
    capsule.hidden = mode === "hidden" || cardModes.includes(mode);
    card.hidden = !cardModes.includes(mode);
    if (mode === "hidden") {
      closeMenu();
      report();
      return;
    }
    capsule.classList.toggle("error", Boolean(s.hasError));
    showIcon(s.appIcon);
    const recording = mode === "waveformCapsule";
    meter.hidden = !recording;
    meter.classList.toggle("muted", Boolean(s.isWaveformMuted));
    spinner.hidden = mode !== "statusCapsule" || s.contentKind !== "processing";
    icon.hidden = recording;
    // An edit's capsule says what became of the edit (its title), the others their primary text.
    const edit = s.contentKind === "editFeedback" && s.editFeedbackTitle;
    label.textContent = mode === "iconCapsule" ? "" : edit ? s.editFeedbackTitle : (s.primaryText || s.actionText || "");
    const offered = textAction(s);
    capsuleAction.hidden = !offered;
    capsuleAction.textContent = offered ? offered.text : "";
    capsuleAction.disabled = Boolean(offered && offered.disabled);
    primary.setAttribute("aria-label", s.accessibleName || s.primaryText || "");
    primary.title = s.isTooltipVisible ? (s.tooltipText || "") : "";
    primary.disabled = !s.allowsPrimaryAction && s.contentKind !== "processing";
    end.hidden = !s.showsEndRecordingButton;
    end.textContent = "\u25a0";
    end.setAttribute("aria-label", s.endRecordingButtonAccessibleName || "");
    const completeEdit = s.contentKind === "editFeedback" && s.editFeedbackPresentation === "complete";
    viewChanges.hidden = !completeEdit || !s.editViewChangesText;
    viewChanges.textContent = s.editViewChangesText || "";
    const delivery = s.contentKind === "clipboardDelivery";
    clipMute.hidden = !delivery || !s.feedbackActionText;
    clipMute.textContent = s.feedbackActionText || "";
    clipClose.hidden = !delivery;
    clipClose.setAttribute("aria-label", s.dismissButtonAccessibleName || "");
    if (!card.hidden) cardFor(s);
    if (s.contentKind === "handsFreeHint") {
      if (!shownHint) {
        shownHint = true;
        invoke("desktopWidget.handsFreeHintDidAppear");
      }
    } else {
      shownHint = false;
    }
    if (s.transientDismissDelayMilliseconds > 0) {
      const shown = s.contentKind;
      dismissTimer = setTimeout(() => {
        if (state && state.contentKind === shown) dismiss(state, true);
      }, s.transientDismissDelayMilliseconds);
    }
    if (!menu.hidden) {
      drawMenu(s.contextMenu);
      placeMenu();
    }
    report();
  };

  const level = (payload) => {
    const drive = Math.max(0, Math.min(1, Number(payload.normalizedDrive) || 0));
    const bars = meter.children;
    for (let i = 0; i < bars.length; i += 1) {
      const shape = 1 - Math.abs(i - (bars.length - 1) / 2) / bars.length;
      bars[i].style.setProperty("--level", (drive * shape).toFixed(3));
    }
  };

  // The capsule (or card) stands where the host's surface puts it: its middle at the anchor's x,
  // its bottom on the anchor's bottom, both in the window's DIPs from its top left. Measured
  // from the top, the place holds while a proposed window's size has not reached the viewport
  // yet (the host moves the window once the page has reported for that surface). Before the
  // first surface it keeps the stylesheet's place at the bottom's middle. True when it changed.
  // The place is kept as the numbers it was written from (to a hundredth of a DIP): on a scaled
  // screen the surface's DIPs are fractions whose style text reads back otherwise, and a place
  // that never read as unchanged would report forever.
  const stage = $("stage");
  let placed = "";
  const placeStage = () => {
    if (!surface || !Number.isFinite(surface.anchorX) || !Number.isFinite(surface.anchorBottom)) return false;
    const height = Math.max(0, surface.anchorBottom).toFixed(2);
    const shift = (surface.anchorX - window.innerWidth / 2).toFixed(2);
    if (placed === `${height} ${shift}`) return false;
    placed = `${height} ${shift}`;
    stage.style.bottom = "auto";
    stage.style.paddingBottom = "0px";
    stage.style.height = `${height}px`;
    stage.style.transform = `translateX(${shift}px)`;
    return true;
  };

  // The host keeps the window's interactive area on what is drawn.
  const report = () => {
    const shown = !capsule.hidden ? capsule : !card.hidden ? card : null;
    if (!shown) {
      api.resizeWidget({ x: 0, y: 0, width: 0, height: 0, cornerRadius: 0 }, 0, surfaceRevision).catch(() => {});
      return;
    }
    const box = shown.getBoundingClientRect();
    const radius = shown === capsule ? box.height / 2 : 12;
    api.resizeWidget({ x: box.left, y: box.top, width: box.width, height: box.height, cornerRadius: radius },
      window.innerHeight - box.bottom, surfaceRevision)
      .then((answer) => {
        if (!answer || typeof answer.revision !== "number") return;
        surface = answer;
        surfaceRevision = answer.revision;
        if (placeStage()) report();
      })
      .catch(() => {});
  };

  const closeMenu = () => {
    if (menu.hidden) return;
    menu.hidden = true;
    api.setDesktopWidgetMenuRegions([]);
  };

  const drawMenu = (m) => {
    if (!m) return;
    const entries = [];
    const heading = (text) => {
      const element = document.createElement("div");
      element.className = "heading";
      element.textContent = text || "";
      entries.push(element);
    };
    const item = (text, onClick, options = {}) => {
      const element = button(text, () => { closeMenu(); onClick(); });
      element.setAttribute("role", options.checked === undefined ? "menuitem" : "menuitemradio");
      if (options.checked !== undefined) element.setAttribute("aria-checked", String(options.checked));
      if (options.disabled) element.disabled = true;
      entries.push(element);
    };
    const action = (name) => invoke("desktopWidget.activateContextMenuAction", {
      expectedBindingGeneration: m.bindingGeneration, action: name });
    const texts = {
      pasteLastTranscript: m.pasteLastTranscriptText,
      openTranscriptHistory: m.transcriptHistoryText,
      openSettings: m.settingsText,
      hideTemporarily: m.hideTemporarilyText,
    };
    for (const id of m.items || []) {
      if (id === "microphone") {
        heading(m.microphoneText);
        for (const option of m.microphoneOptions || []) {
          item(option.labelText, () => invoke("desktopWidget.selectContextMenuMicrophone", {
            expectedBindingGeneration: m.bindingGeneration,
            expectedMicrophoneRevision: m.microphoneRevision,
            optionId: option.optionId }), { checked: option.isSelected, disabled: !option.isEnabled });
        }
        entries.push(document.createElement("hr"));
      } else if (id === "tone") {
        if ((m.toneOptions || []).length === 0) continue;
        heading(m.toneTitle);
        for (const tone of m.toneOptions) {
          item(tone.name, () => invoke("desktopWidget.selectTone", {
            expectedBindingGeneration: m.bindingGeneration, appId: m.toneApp, toneId: tone.id }),
          { checked: tone.selected });
        }
        entries.push(document.createElement("hr"));
      } else if (id === "clipboard") {
        const slot = document.createElement("div");
        slot.className = "clipboard";
        entries.push(slot);
        drawClipboard(slot, m.bindingGeneration);
      } else if (id === "hideTemporarily") {
        if (m.canHideTemporarily) item(texts[id], () => action(id));
      } else if (texts[id] !== undefined) {
        item(texts[id], () => action(id));
      }
    }
    while (entries.length && entries[entries.length - 1].tagName === "HR") entries.pop();
    menu.replaceChildren(...entries);
  };

  // The clipboard submenu comes from the session each time the menu is drawn; image clips get
  // their thumbnails as events afterwards.
  const drawClipboard = (slot, bindingGeneration) => {
    invoke("desktopWidget.clipboardMenu").then((submenu) => {
      if (!submenu || !Array.isArray(submenu.children) || !slot.isConnected) return;
      const entries = [];
      const title = document.createElement("div");
      title.className = "heading";
      title.textContent = submenu.labelText || "";
      entries.push(title);
      let images = false;
      for (const child of submenu.children) {
        if (child.hasSeparatorBefore) entries.push(document.createElement("hr"));
        if (child.isSectionHeading) {
          const heading = document.createElement("div");
          heading.className = "heading";
          heading.textContent = child.labelText || "";
          entries.push(heading);
          continue;
        }
        const element = button(child.labelText, () => {
          closeMenu();
          invoke("desktopWidget.selectClip", { expectedBindingGeneration: bindingGeneration, id: child.id });
        });
        element.setAttribute("role", "menuitem");
        if (child.previewKind === "image") {
          const picture = document.createElement("img");
          picture.className = "thumbnail";
          picture.alt = "";
          picture.dataset.clip = child.id;
          element.prepend(picture);
          images = true;
        }
        entries.push(element);
      }
      slot.replaceChildren(...entries);
      if (images) invoke("desktopWidget.clipboardThumbnails");
      if (!menu.hidden) placeMenu();
    });
  };

  // The menu goes above what the widget shows when the visible part of the window (the surface)
  // has room for it there, else below it where there is more room, its height limited to that
  // room; centred on it and kept inside the visible part sideways. The capsule does not move.
  const menuGap = 8;
  const placeMenu = () => {
    const shown = !capsule.hidden ? capsule : !card.hidden ? card : null;
    const visible = surface && Number.isFinite(surface.y) && Number.isFinite(surface.height)
      ? { left: surface.x, top: surface.y, right: surface.x + surface.width, bottom: surface.y + surface.height }
      : { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight };
    const box = shown ? shown.getBoundingClientRect()
      : { left: visible.left, right: visible.right, top: visible.bottom, bottom: visible.bottom };
    menu.style.maxHeight = "none";
    const wanted = menu.getBoundingClientRect();
    const above = box.top - menuGap - visible.top;
    const below = visible.bottom - box.bottom - menuGap;
    const upward = wanted.height <= above || above >= below;
    const room = Math.max(0, upward ? above : below);
    const height = Math.min(wanted.height, room);
    menu.style.maxHeight = `${room}px`;
    const middle = (box.left + box.right) / 2;
    const left = Math.max(visible.left, Math.min(middle - wanted.width / 2, visible.right - wanted.width));
    menu.style.left = `${left}px`;
    menu.style.top = `${upward ? box.top - menuGap - height : box.bottom + menuGap}px`;
    const placed = menu.getBoundingClientRect();
    api.setDesktopWidgetMenuRegions([{ x: placed.left, y: placed.top, width: placed.width, height: placed.height }]);
  };

  const openMenu = (pointer) => {
    if (!state || !state.contextMenu) return;
    api.openDesktopWidgetContextMenu(pointer, false).then((opened) => {
      if (opened && typeof opened.revision === "number") surface = opened;
      drawMenu(state.contextMenu);
      menu.hidden = false;
      placeMenu();
      const first = menu.querySelector("button:not(:disabled)");
      if (first) first.focus();
    }).catch(() => {});
  };

  primary.addEventListener("click", () => {
    if (!state) return;
    if (state.contentKind === "processing") invoke("desktopWidget.cancelProcessing");
    else if (state.actionKind && state.actionKind !== "none") widgetAction(state.microphoneNoticeId);
    else invoke("desktopWidget.activatePrimaryAction");
  });
  end.addEventListener("click", () => invoke("desktopWidget.endRecording"));
  capsuleAction.addEventListener("click", () => {
    const offered = textAction(state);
    if (offered && !offered.disabled) offered.run();
  });
  viewChanges.addEventListener("click", () => invoke("desktopWidget.showEditChanges"));

  // A press on the capsule that moves a few pixels drags the widget; the host moves the window and
  // keeps its place for that monitor when the drag ends. The click that would follow is dropped.
  const dragThreshold = 4;
  let press = null;
  let dragged = false;
  capsule.addEventListener("pointerdown", (event) => {
    if (event.button !== 0 || !menu.hidden) return;
    press = { x: event.screenX, y: event.screenY, dragging: false };
    try {
      capsule.setPointerCapture(event.pointerId);
    } catch (error) {
      // A pointer the engine does not know (a synthetic one) is followed without capture.
    }
  });
  capsule.addEventListener("pointermove", (event) => {
    if (!press || press.dragging) return;
    if (Math.abs(event.screenX - press.x) < dragThreshold && Math.abs(event.screenY - press.y) < dragThreshold) return;
    press.dragging = true;
    api.beginWidgetDrag();
  });
  const release = () => {
    if (press && press.dragging) {
      api.endWidgetDrag();
      dragged = true;
    }
    press = null;
  };
  capsule.addEventListener("pointerup", release);
  capsule.addEventListener("pointercancel", release);
  capsule.addEventListener("click", (event) => {
    if (!dragged) return;
    dragged = false;
    event.stopPropagation();
    event.preventDefault();
  }, true);
  clipMute.addEventListener("click", () => { if (state) promptAction("mute", state.clipboardPromptSerial); });
  clipClose.addEventListener("click", () => { if (state) promptAction("dismissed", state.clipboardPromptSerial); });
  capsule.addEventListener("contextmenu", (event) => { event.preventDefault(); openMenu(true); });
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape") closeMenu();
    if ((event.key === "ContextMenu" || (event.shiftKey && event.key === "F10")) && !capsule.hidden) openMenu(false);
  });
  api.onDesktopWidgetMenuDismissed(() => closeMenu());
  // A new surface may come before the viewport takes the window's new size.
  // The open menu is placed again whenever the window or its visible part changes.
  window.addEventListener("resize", () => {
    if (placeStage()) report();
    if (!menu.hidden) placeMenu();
  });
  api.onDesktopWidgetSurfaceChanged((changed) => {
    if (changed && typeof changed.revision === "number") {
      surface = changed;
      surfaceRevision = changed.revision;
      placeStage();
    }
    report();
    if (!menu.hidden) placeMenu();
  });

  api.onViewEvent((message) => {
    if (message.viewSessionId !== session || message.generation !== generation) return;
    if (message.event === "desktopWidget.stateChanged") render(message.payload);
    else if (message.event === "desktopWidget.audioLevel") level(message.payload || {});
    else if (message.event === "desktopWidget.clearClipboard") closeMenu();
    else if (message.event === "desktopWidget.clipboardThumbnail") {
      const payload = message.payload || {};
      const source = typeof payload.source === "string" ? payload.source : "";
      if (!source.startsWith("data:image/bmp;base64,")) return;
      for (const picture of menu.querySelectorAll("img.thumbnail")) {
        if (picture.dataset.clip === payload.id) picture.src = source;
      }
    } else if (message.event === "desktopWidget.clipboardCopyResult") showReceipt((message.payload || {}).title);
  });

  // The window starts as the place of a capsule of the default size; the page's own viewport is
  // no capsule size.
  api.openView("desktopWidget", {})
    .then((opened) => {
      session = opened.viewSessionId;
      generation = opened.generation;
      render(opened.initialState);
      return api.activateView(session);
    })
    .catch((error) => console.error("widget view failed to open:", error.message));
  window.addEventListener("pagehide", () => { if (session) api.closeView(session).catch(() => {}); });
})();
