"""A profile that has been lived in, put together for the benchmarks from what a signed-in
account's first start left: N dictations in the history, each with its finished recording, and
the account's notes and tone choices beside them. The application's stores adopt all of it at their
next open, as they adopt what an earlier run of the application left:

  - the history's rows in History/v1/<key>/history.sqlite3, synced (a server id each) and
    transcribed, spread over the last days so that none is old enough for the recordings' expiry;
  - one finished recording per row in Recordings/v1/<key>/<artifact id>.wav (16 kHz mono 16-bit
    PCM behind the 44-byte header the store checks);
  - notes in notes.sqlite, each synced (a server id);
  - tone choices per application in Tone/<key>/selections.json.

The dictionary's terms are the account's on the backend: the stand-in serves them (its
--dictionary-word), `dictionary_words` names them.

Only the tables the first start made are filled, with the columns they have: a store that keeps
its rows elsewhere one day shows up as a profile with nothing in it (`seed` answers the counts it
put in), not as a broken one.
"""

import contextlib
import json
import os
import sqlite3
import time
import uuid
import wave

WORDS = ("budget review thursday afternoon draft notes team meeting figures quarter questions please send "
         "the a to and of for with on move bring open call write schedule follow up client project").split()


def find_account_folders(data_root):
    """(data folder, account key) of the signed-in account's history under `data_root`: the folder
    holding History/v1/<key>/history.sqlite3. None when no start has made one yet."""
    for base, dirs, files in os.walk(data_root):
        if "history.sqlite3" in files and os.path.basename(os.path.dirname(os.path.dirname(base))) == "History":
            key = os.path.basename(base)
            return os.path.dirname(os.path.dirname(os.path.dirname(base))), key
    return None


def history_made(data_root):
    """(data folder, account key) as find_account_folders answers it, once the history's table is
    in its database (the store makes it a moment after the account's first sign-in); else None."""
    found = find_account_folders(data_root)
    if not found:
        return None
    path = os.path.join(found[0], "History", "v1", found[1], "history.sqlite3")
    try:
        with contextlib.closing(sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=5)) as db:
            return found if _columns(db, "history_entry") else None
    except sqlite3.Error:
        return None


def speech_recording(path, seconds=3.0):
    """A recording of the store's format: a tone with pauses, `seconds` long."""
    import math
    rate, frames = 16000, int(16000 * seconds)
    samples = bytearray()
    for i in range(frames):
        voiced = (i // 4000) % 2 == 0
        value = int(6000 * math.sin(2 * math.pi * 220 * i / rate)) if voiced else 0
        samples += value.to_bytes(2, "little", signed=True)
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(bytes(samples))
    return seconds


def dictionary_words(size):
    """The account's dictionary terms for a history of `size` dictations: one for every five."""
    return [f"Termword{i:04d}" for i in range(max(5, size // 5))]


def _columns(db, table):
    return {row[1] for row in db.execute(f"PRAGMA table_info({table})")}


def seed(data_folder, key, size, now_ms=None):
    """Puts `size` dictations with their recordings, size // 20 notes (at least 3) and tone choices
    in the profile of account `key`; answers what it put in."""
    now_ms = now_ms or int(time.time() * 1000)
    recordings = os.path.join(data_folder, "Recordings", "v1", key)
    os.makedirs(recordings, exist_ok=True)
    template = os.path.join(recordings, ".bench-template.wav")
    seconds = speech_recording(template)
    # Twelve days back at most: the recordings' retention keeps fourteen.
    step_ms = max(1000, (12 * 24 * 3600 * 1000) // max(1, size))
    rows = []
    for i in range(size):
        artifact = str(uuid.uuid4())
        # One file's data for every recording (hard links): the store reads each as its own file,
        # and 2,000 dictations cost the disk one recording.
        os.link(template, os.path.join(recordings, artifact + ".wav"))
        words = [WORDS[(i * 7 + j * 3) % len(WORDS)] for j in range(8 + i % 30)]
        created = now_ms - (size - i) * step_ms
        rows.append({"account_scope": key, "id": str(uuid.uuid4()), "server_entry_id": 100000 + i,
                     "audio_id": artifact, "recording_artifact_id": artifact, "text": " ".join(words).capitalize() + ".",
                     "word_count": len(words), "flow": "dictation", "language": "en", "duration_seconds": seconds,
                     "status": "success", "source": "windows", "transcription_status": "completed",
                     "created_at_ms": created, "updated_at_ms": created, "transcript_completed_at_us": created * 1000,
                     "server_updated_at_us": created * 1000})
    os.remove(template)
    put = {"dictations": 0, "recordings": size, "notes": 0, "tone_choices": 0}
    with sqlite3.connect(os.path.join(data_folder, "History", "v1", key, "history.sqlite3")) as db:
        have = _columns(db, "history_entry")
        names = [c for c in rows[0] if c in have] if rows else []
        db.executemany(f"INSERT INTO history_entry({','.join(names)}) VALUES({','.join('?' * len(names))})",
                       [[r[c] for c in names] for r in rows])
        put["dictations"] = len(rows)
    notes_db = os.path.join(data_folder, "notes.sqlite")
    if os.path.exists(notes_db):
        with sqlite3.connect(notes_db) as db:
            if "server" in _columns(db, "notes"):
                notes = max(3, size // 20)
                for i in range(notes):
                    body = " ".join(WORDS[(i + j) % len(WORDS)] for j in range(40))
                    db.execute("INSERT INTO notes(account,id,title,body,rich,document,server,tz) VALUES(?,?,?,?,?,?,?,?)",
                               (key, str(uuid.uuid4()), f"Note {i + 1}", body, body, "", f"note_{i + 1:05d}", "UTC"))
                put["notes"] = notes
    tone = os.path.join(data_folder, "Tone", key)
    os.makedirs(tone, exist_ok=True)
    choices = {app: "default" for app in ("slack", "mail", "outlook", "teams", "notion", "word", "chrome", "code")}
    with open(os.path.join(tone, "selections.json"), "w") as out:
        json.dump(choices, out)
    put["tone_choices"] = len(choices)
    return put
