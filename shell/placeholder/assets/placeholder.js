// Stand-in for the interface until it is built: asks the core for its snapshot through the
// shell's bridge and shows the snapshot's status, updating on every "zuv://snapshot" event.
const root = document.getElementById("root");
const overlay = new URLSearchParams(window.location.search).get("surface") === "overlay";

function show(status, detail) {
  root.replaceChildren();
  const heading = document.createElement("h1");
  heading.textContent = "Zuv";
  const line = document.createElement("p");
  line.id = "status";
  line.textContent = status;
  const note = document.createElement("p");
  note.id = "detail";
  note.textContent = detail;
  root.append(...(overlay ? [line] : [heading, line, note]));
  document.body.dataset.status = status;
}

function render(snapshot) {
  const status = snapshot && typeof snapshot.status === "string" ? snapshot.status : "unknown";
  const startupError = snapshot && typeof snapshot.startupError === "string" ? snapshot.startupError : "";
  const detail = startupError || (snapshot && typeof snapshot.statusDetail === "string" ? snapshot.statusDetail : "");
  show(status, detail);
}

const shell = window.__ZUV_SHELL__;
if (!shell) {
  show("unavailable", "Open the Zuv desktop app to see its status.");
} else {
  shell.listen("zuv://snapshot", render).catch(() => {});
  shell.invoke("get_app_snapshot").then(render, (error) => {
    show("error", typeof error === "string" ? error : (error && error.message) || "Zuv could not read its state.");
  });
}
