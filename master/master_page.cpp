// The master's web page: the listed servers as an HTML table that reads
// without JavaScript (busiest first) and sorts by a column with it. Built
// with the list, once per change; every text from outside is escaped.
#include <cstdio>
#include <string>

#include "master.h"

// Builds the whole page as one string and holds the script that makes its table sortable.
// master_page_html joins a fixed head, a row per server and a fixed tail, passing names and other
// outside text through master_html_text, which appends to `out` without clearing it. Each input
// character is looked at once, so "&lt;" becomes "&amp;lt;" and shows as typed; both quote marks
// are replaced so that the result also fits inside an attribute. The script is served separately
// and finds its data through the table's id and its data-type, data-sort and aria-sort attributes,
// so markup and script must change together.
void master_html_text(std::string* out, std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '&': *out += "&amp;"; break;
        case '<': *out += "&lt;"; break;
        case '>': *out += "&gt;"; break;
        case '"': *out += "&quot;"; break;
        case '\'': *out += "&#39;"; break;
        default: *out += c;
        }
    }
}

// The sort arrows hang on a button inside the column head, which only the script creates, so
// without JavaScript no arrow is shown.
static const char master_page_head[] =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>Quarrytide servers</title>\n"
    "<style>\n"
    "body{font-family:sans-serif;margin:2em auto;max-width:60em;padding:0 1em;background:#10161c;color:#e8eef2}\n"
    "h1{font-size:1.5em}\n"
    "table{border-collapse:collapse;width:100%}\n"
    "th,td{text-align:left;padding:.35em .6em;border-bottom:1px solid #2c3a46}\n"
    "th{color:#9fb4c4;font-weight:normal}\n"
    "th button{all:inherit;cursor:pointer;padding:0}\n"
    "th[aria-sort=ascending] button::after{content:\" \\25B2\"}\n"
    "th[aria-sort=descending] button::after{content:\" \\25BC\"}\n"
    "td.players{font-variant-numeric:tabular-nums}\n"
    "a{color:#7cc6ff}\n"
    ".note{color:#9fb4c4;font-size:.9em}\n"
    "</style>\n</head>\n<body>\n<h1>Quarrytide servers</h1>\n";

// The script looks for the table as soon as it runs, so its tag must follow the table. It is a
// file of its own because the page's Content-Security-Policy allows scripts from the same origin
// but no inline ones.
static const char master_page_tail[] =
    "<p class=\"note\">Click a server to join it with the game, or type its address into the game's server "
    "browser.</p>\n"
    "<script src=\"/list.js\"></script>\n</body>\n</html>\n";

// Rows are written in the order given: the caller must pass them busiest first, as the Players
// head is marked descending from the start.
std::string master_page_html(const master_page_row* rows, size_t count) {
    std::string out = master_page_head;
    long players = 0;
    for (size_t i = 0; i < count; i++)
        players += rows[i].report->players_current;
    char line[160];
    // `line` only takes numbers and fixed words, here and in the rows, so 160 bytes are enough;
    // text of unknown length goes straight to `out`.
    snprintf(line, sizeof(line), "<p id=\"summary\">%zu %s, %ld %s</p>\n", count, count == 1 ? "server" : "servers",
             players, players == 1 ? "player" : "players");
    out += line;
    if (count == 0) {
        out += "<p id=\"empty\">No servers are listed right now.</p>\n";
        out += master_page_tail;
        return out;
    }
    // The script pairs heads and cells by position, so both need the same column order. As Players
    // starts out descending, the first click on it sorts ascending.
    out += "<table id=\"servers\">\n<thead><tr>"
           "<th data-type=\"text\">Name</th><th data-type=\"text\">Map</th><th data-type=\"text\">Mode</th>"
           "<th data-type=\"number\" aria-sort=\"descending\">Players</th><th data-type=\"text\">Country</th>"
           "</tr></thead>\n<tbody>\n";
    for (size_t i = 0; i < count; i++) {
        const master_page_row& r = rows[i];
        out += "<tr><td><a href=\"";
        master_html_text(&out, *r.identifier);
        out += "\">";
        master_html_text(&out, r.report->name);
        out += "</a></td><td>";
        master_html_text(&out, r.report->map);
        out += "</td><td>";
        master_html_text(&out, r.report->game_mode);
        // data-sort carries the bare count because the script could not turn "12 / 32" into a
        // number. The string also closes the mode cell and opens the country cell.
        snprintf(line, sizeof(line), "</td><td class=\"players\" data-sort=\"%d\">%d / %d</td><td>",
                 r.report->players_current, r.report->players_current, r.report->players_max);
        out += line;
        master_html_text(&out, *r.country);
        out += "</td></tr>\n";
    }
    out += "</tbody>\n</table>\n";
    out += master_page_tail;
    return out;
}

// Turns each column head into a button: a click sorts by that column
// (texts A to Z, numbers highest first), a second click turns the order.
static const char master_script[] = R"js("use strict";
(function () {
  var table = document.getElementById("servers");
  if (!table) return;
  var heads = table.tHead.rows[0].cells;
  var body = table.tBodies[0];
  function value(row, column, numeric) {
    var cell = row.cells[column];
    if (numeric) return Number(cell.getAttribute("data-sort"));
    return cell.textContent.toLowerCase();
  }
  function sortBy(column) {
    var head = heads[column];
    var numeric = head.getAttribute("data-type") === "number";
    var current = head.getAttribute("aria-sort");
    var descending = current ? current === "ascending" : numeric;
    var rows = Array.prototype.slice.call(body.rows);
    rows.sort(function (a, b) {
      var x = value(a, column, numeric), y = value(b, column, numeric);
      var order = x < y ? -1 : x > y ? 1 : 0;
      return descending ? -order : order;
    });
    for (var i = 0; i < heads.length; i++) heads[i].removeAttribute("aria-sort");
    head.setAttribute("aria-sort", descending ? "descending" : "ascending");
    rows.forEach(function (row) { body.appendChild(row); });
  }
  Array.prototype.forEach.call(heads, function (head, column) {
    var button = document.createElement("button");
    button.type = "button";
    button.textContent = head.textContent;
    head.textContent = "";
    head.appendChild(button);
    button.addEventListener("click", function () { sortBy(column); });
  });
})();
)js";

std::string_view master_page_script(void) {
    // The length leaves out the closing zero byte, which would otherwise be served. The view
    // points at static storage, so master_http_start can build its response without a copy.
    return {master_script, sizeof(master_script) - 1};
}
