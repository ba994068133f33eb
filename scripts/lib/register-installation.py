#!/usr/bin/env python3
# Registers a local installation as the full installer does: the installer key's "InstallLocation"
# in the current user's registry (the key file of platform/registry under
# $MURMURQUILL_REGISTRY_ROOT, else $XDG_CONFIG_HOME/MurmurQuill/registry/HKCU), so that the
# application recognises its launcher as the installed one (start at login among others).
#
#   register-installation.py FOLDER
import json
import os
import sys
import tempfile

folder = os.path.abspath(sys.argv[1])
root = os.environ.get("MURMURQUILL_REGISTRY_ROOT") or os.path.join(
    os.environ.get("XDG_CONFIG_HOME") or os.path.join(os.path.expanduser("~"), ".config"),
    "MurmurQuill", "registry", "HKCU")
key = os.path.join(root, "software", "7a3e51d2-90bf-5c14-a86e-2f0b9c47d315.key")
os.makedirs(os.path.dirname(key), mode=0o700, exist_ok=True)
document = {}
try:
    with open(key, encoding="utf-8") as existing:
        document = json.load(existing)
except (OSError, ValueError):
    document = {}
if not isinstance(document, dict) or not isinstance(document.get("values"), dict):
    document = {"values": {}}
document["values"]["installlocation"] = {"name": "InstallLocation", "type": 1, "data": folder}
handle, temporary = tempfile.mkstemp(dir=os.path.dirname(key), prefix=".register-")
with os.fdopen(handle, "w", encoding="utf-8") as out:
    json.dump(document, out)
    out.flush()
    os.fsync(out.fileno())
os.replace(temporary, key)
