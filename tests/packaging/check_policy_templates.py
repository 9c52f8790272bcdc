#!/usr/bin/env python3
"""The Group Policy template and its language files: well-formed, every reference of the
ADMX found in each ADML, and the registry keys and value names exactly those the keeper
reads (src/platform/machine_policy_names.h). Broken copies of the templates must be
refused, so the checks are shown to catch what they are for.
    check_policy_templates.py source-folder"""
import copy
import re
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

NS = {"p": "http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions"}
LANGUAGES = ("en-US", "ru-RU")


def header_names(text):
    """The names in machine_policy_names.h; the narrow and wide spellings must agree."""
    names = {}
    for name, wide, value in re.findall(r'constexpr\s+(?:char|wchar_t)\s+(k\w+?)(W?)\[\]\s*=\s*L?"((?:[^"\\]|\\.)*)"', text):
        value = value.encode().decode("unicode_escape")
        if name in names and names[name] != value:
            raise ValueError(f"{name} and {name}W differ: {names[name]!r}, {value!r}")
        names[name] = value
    for needed in ("kPolicyKey", "kSitesSubkey", "kDisableUpdateCheck"):
        if needed not in names:
            raise ValueError(f"{needed} missing from the header")
    return names


def problems(admx, admls, names):
    """Everything wrong with the template (an ElementTree) and its ADMLs ({language: tree})."""
    found = []
    root = admx.getroot()
    text = ET.tostring(root, encoding="unicode")
    strings = set(re.findall(r"\$\(string\.(\w+)\)", text))
    presentations = set(re.findall(r"\$\(presentation\.(\w+)\)", text))
    if not strings:
        found.append("the ADMX refers to no strings")
    for language, adml in admls.items():
        table = {s.get("id") for s in adml.getroot().iterfind(".//p:stringTable/p:string", NS)}
        for missing in sorted(strings - table):
            found.append(f"{language}: string {missing} missing")
        for text_element in adml.getroot().iterfind(".//p:stringTable/p:string", NS):
            if not (text_element.text or "").strip():
                found.append(f"{language}: string {text_element.get('id')} is empty")
        shown = {p.get("id"): p for p in adml.getroot().iterfind(".//p:presentationTable/p:presentation", NS)}
        for missing in sorted(presentations - shown.keys()):
            found.append(f"{language}: presentation {missing} missing")
        # Each control of a presentation names an element of the policy that shows it.
        for policy in root.iterfind(".//p:policy", NS):
            match = re.fullmatch(r"\$\(presentation\.(\w+)\)", policy.get("presentation", ""))
            if not match or match.group(1) not in shown:
                continue
            ids = {e.get("id") for e in policy.iterfind("p:elements/*", NS)}
            for control in shown[match.group(1)]:
                if control.get("refId") not in ids:
                    found.append(f"{language}: {match.group(1)} shows {control.get('refId')}, "
                                 f"which {policy.get('name')} does not have")
            for element in ids:
                if element not in {c.get("refId") for c in shown[match.group(1)]}:
                    found.append(f"{language}: {policy.get('name')}'s {element} is not shown")

    key = names["kPolicyKey"]
    sites_key = key + "\\" + names["kSitesSubkey"]
    policies = {p.get("name"): p for p in root.iterfind(".//p:policy", NS)}
    for name, policy in policies.items():
        if policy.get("class") != "Machine":
            found.append(f"{name} is not a machine policy (the keeper reads HKLM only)")
    sites = policies.get("Sites")
    lists = sites.findall("p:elements/p:list", NS) if sites is not None else []
    if len(lists) != 1:
        found.append("no Sites policy with one list")
    else:
        if lists[0].get("key") != sites_key:
            found.append(f"the Sites list writes {lists[0].get('key')}, the keeper reads {sites_key}")
        if lists[0].get("explicitValue") != "true":
            found.append("the Sites list does not name its values (explicitValue)")
        if lists[0].get("additive") == "true":
            found.append("the Sites list is additive: sites taken out of the policy would stay")
    update = policies.get(names["kDisableUpdateCheck"])
    if update is None:
        found.append(f"no policy for {names['kDisableUpdateCheck']}")
    else:
        if (update.get("key"), update.get("valueName")) != (key, names["kDisableUpdateCheck"]):
            found.append(f"DisableUpdateCheck writes {update.get('key')}\\{update.get('valueName')}")
        enabled = update.find("p:enabledValue/p:decimal", NS)
        if enabled is None or enabled.get("value") != "1":
            found.append("DisableUpdateCheck enabled is not DWORD 1")
    # No other key anywhere: a value the keeper never reads would be a setting with no effect.
    for element in root.iter():
        if element.get("key") not in (None, key, sites_key):
            found.append(f"{element.tag.split('}')[1]} {element.get('name') or element.get('id')} "
                         f"writes {element.get('key')}, which the keeper does not read")
    return found


def main(source):
    folder = source / "packaging/windows/policies"
    names = header_names((source / "src/platform/machine_policy_names.h").read_text())
    admx = ET.parse(folder / "vorlentix.admx")
    admls = {language: ET.parse(folder / language / "vorlentix.adml") for language in LANGUAGES}
    failures = 0
    found = problems(admx, admls, names)
    for problem in found:
        print("FAIL:", problem)
    failures += len(found)
    print(f"ok:   {len(LANGUAGES)} languages, {len(admx.getroot().findall('.//p:policy', NS))} policies,"
          f" keys {names['kPolicyKey']} and {names['kSitesSubkey']}, value {names['kDisableUpdateCheck']}"
          if not found else "the templates have problems")

    # Broken copies, each with the fault a careless edit would bring.
    def without_string(trees, language, string_id):
        adml = copy.deepcopy(trees[language])
        table = adml.getroot().find(".//p:stringTable", NS)
        table.remove(table.find(f"p:string[@id='{string_id}']", NS))
        return {**trees, language: adml}

    def edited(tree, path, attribute, value):
        tree = copy.deepcopy(tree)
        tree.getroot().find(path, NS).set(attribute, value)
        return tree

    faults = [
        ("a string missing from ru-RU", admx, without_string(admls, "ru-RU", "Sites_Explain"), names),
        ("the list's key misspelt", edited(admx, ".//p:list", "key", "SOFTWARE\\Policies\\Vorlentix\\Site"),
         admls, names),
        ("the update value renamed", edited(admx, ".//p:policy[@name='DisableUpdateCheck']", "valueName",
                                            "DisableUpdateChecks"), admls, names),
        ("the list without explicit values", edited(admx, ".//p:list", "explicitValue", "false"), admls, names),
        ("the keeper reading another key", admx, admls, {**names, "kPolicyKey": "SOFTWARE\\Policies\\Vorlentix\\Keeper"}),
        ("a per-user policy", edited(admx, ".//p:policy[@name='Sites']", "class", "User"), admls, names),
    ]
    for what, bad_admx, bad_admls, bad_names in faults:
        if problems(bad_admx, bad_admls, bad_names):
            print(f"ok:   refused: {what}")
        else:
            print(f"FAIL: not refused: {what}")
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(Path(sys.argv[1])))
