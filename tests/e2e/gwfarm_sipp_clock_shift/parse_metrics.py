"""Parses a /metrics page with the Prometheus client's own parser and prints
one line per sample, "name{label=value,...} value", labels sorted; exits 1
when the page does not parse or a counter is not named with _total (the
parser itself would add the suffix and hide that)."""
import sys

from prometheus_client.parser import text_string_to_metric_families


def main(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for line in text.splitlines():
        words = line.split()
        if len(words) == 4 and words[:2] == ["#", "TYPE"] and words[3] == "counter" and not words[2].endswith("_total"):
            print("counter without _total: %s" % words[2])
            return 1
    try:
        families = list(text_string_to_metric_families(text))
    except Exception as error:  # the parser's own complaint is the message
        print("parse error: %s" % error)
        return 1
    for family in families:
        for sample in family.samples:
            labels = ",".join("%s=%s" % kv for kv in sorted(sample.labels.items()))
            print("%s{%s} %s" % (sample.name, labels, sample.value))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
