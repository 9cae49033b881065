#!/bin/sh
# Checks a published release with standard tools only (minisign, stat, sha256sum, zlib-flate; python3 reads
# the JSON of the index):
#   check_release.sh <publishing root> <public key> <update base URL>
# Prints "serial <n>" and "listed <download path>" for every file of the index, and a line starting with
# "PROBLEM" for every signature that does not verify and every size or digest that does not match.
set -u
root=$1 key=$2 base=$3
cd "$root" || exit 2

minisign -V -p "$key" -m vazedorivevire.index.json | grep -q "	file:vazedorivevire.index.json	" ||
    echo "PROBLEM the index does not verify for its own name"
find . -name '*.minisig' | sort | while read -r signature; do
    minisign -V -q -p "$key" -m "${signature%.minisig}" >/dev/null 2>&1 || echo "PROBLEM signature $signature"
done

/usr/bin/python3 -c '
import json, sys
index = json.load(open("vazedorivevire.index.json"))
print("serial", index["serial"])
print("manifest vazedorivevire.xml", index["manifest"]["size"], index["manifest"]["sha256"])
for path, f in index["files"].items():
    print("file", path, f["size"], f["sha256"], f["expanded_size"], f["expanded_sha256"])
' | while read -r kind name size sha expandedSize expandedSha; do
    case $kind in
    serial) echo "serial $name"; continue ;;
    manifest) file=$name ;;
    file)
        echo "listed $name"
        file=${name#"$base"}
        [ "$file" != "$name" ] || { echo "PROBLEM $name is not below $base"; continue; }
        [ "$(zlib-flate -uncompress < "$file" | wc -c)" = "$expandedSize" ] ||
            echo "PROBLEM expanded size of $file"
        [ "$(zlib-flate -uncompress < "$file" | sha256sum | cut -c1-64)" = "$expandedSha" ] ||
            echo "PROBLEM expanded SHA-256 of $file"
        ;;
    esac
    [ "$(stat -c %s "$file")" = "$size" ] || echo "PROBLEM size of $file"
    [ "$(sha256sum < "$file" | cut -c1-64)" = "$sha" ] || echo "PROBLEM SHA-256 of $file"
done
