#!/usr/bin/python3
"""A Qt window with a QLineEdit ("line") and a QTextEdit ("text") for dictation tests.

Argument: the field to focus. Prints "ready" once shown; on "report" from standard input it
prints the focused field's text as JSON and "end"."""
import json
import sys

from PyQt5.QtCore import QSocketNotifier
from PyQt5.QtWidgets import QApplication, QLineEdit, QTextEdit, QVBoxLayout, QWidget

app = QApplication(sys.argv)
app.setApplicationName("zuv-qt-fields")
window = QWidget()
window.setWindowTitle("Zuv Qt fields")
layout = QVBoxLayout(window)
line = QLineEdit()
line.setAccessibleName("line")
text = QTextEdit()
text.setAccessibleName("text")
layout.addWidget(line)
layout.addWidget(text)
field = line if sys.argv[1:] == ["line"] else text
window.resize(500, 300)
window.show()
field.setFocus()


def value():
    return field.text() if isinstance(field, QLineEdit) else field.toPlainText()


def on_input():
    command = sys.stdin.readline()
    if not command:
        app.quit()
        return
    if command.strip() == "report":
        print(json.dumps(value()), flush=True)
        print("end", flush=True)


notifier = QSocketNotifier(sys.stdin.fileno(), QSocketNotifier.Read)
notifier.activated.connect(on_input)
print("ready", flush=True)
sys.exit(app.exec_())
