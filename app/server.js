'use strict';
// Kalvento sample server: what the launcher shows when it runs from source.
// It honours the launcher's contract (health marker, token-guarded shutdown,
// the window's session cookie and the browser's one-time login, data and
// backup folders) and serves a demo page with one control for every
// navigation, download, dialog and file-chooser path the window handles.
// Only Node's built-in modules, so the bundled runtime needs nothing else.

const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const path = require('path');

const VERSION = '0.1.0';
const HOST = process.env.HOSTNAME || '127.0.0.1';
const PORT_TEXT = process.env.PORT || '3210';
// The launcher's two secrets: the token of its shutdown request, and the
// session its window (and a browser it logged in) carries as a cookie. Kept
// here and taken out of the environment, so no program this server starts
// inherits them.
const TOKEN = process.env.ADMIN_LAUNCHER_TOKEN || '';
const SESSION = process.env.ADMIN_LAUNCHER_SESSION || '';
delete process.env.ADMIN_LAUNCHER_TOKEN;
delete process.env.ADMIN_LAUNCHER_SESSION;
const DATA_DIR = process.env.ADMIN_DATA_DIR || '';
const BACKUP_DIR = process.env.ADMIN_BACKUP_DIR || '';
const TOKEN_HEADER = 'x-administration-launcher-token';
const SESSION_COOKIE = 'kalvento_session';
const LOGIN_PATH = '/api/launcher/login';
const LOGIN_LIFETIME_S = 60;
const CLOCK_SKEW_S = 5;
const NO_ACCESS = 'Geen toegang. Open Kalvento via het programma zelf.\n';
const STATE_FILE = 'sample-state.json';
const MAX_BODY = 64 * 1024;

function logError(message) {
    process.stderr.write(`server.js: ${message}\n`);
}

// ---------------------------------------------------------------- storage

// Write to a temp file in the same folder, then rename, so a crash never
// leaves a half-written file behind under the real name.
function writeFileAtomic(file, text) {
    const temp = path.join(path.dirname(file), `.${path.basename(file)}.${process.pid}.tmp`);
    const fd = fs.openSync(temp, 'w', 0o600);
    try {
        fs.writeSync(fd, text);
        fs.fsyncSync(fd);
    } finally {
        fs.closeSync(fd);
    }
    fs.renameSync(temp, file);
}

function recordStart() {
    const now = new Date().toISOString();
    if (!DATA_DIR) {
        return {starts: 1, firstStart: now, lastStart: now, saved: false};
    }
    const file = path.join(DATA_DIR, STATE_FILE);
    let previous = {};
    try {
        previous = JSON.parse(fs.readFileSync(file, 'utf8'));
    } catch (err) {
        if (err.code !== 'ENOENT') {
            logError(`ignoring unreadable ${file}: ${err.message}`);
        }
    }
    const starts = Number.isInteger(previous.starts) && previous.starts > 0 ? previous.starts : 0;
    const state = {
        starts: starts + 1,
        firstStart: typeof previous.firstStart === 'string' ? previous.firstStart : now,
        lastStart: now,
    };
    try {
        writeFileAtomic(file, JSON.stringify(state, null, 2) + '\n');
        return {...state, saved: true};
    } catch (err) {
        logError(`cannot write ${file}: ${err.message}`);
        return {...state, saved: false};
    }
}

function listBackups() {
    if (!BACKUP_DIR) {
        return {error: 'ADMIN_BACKUP_DIR is niet ingesteld.', entries: []};
    }
    try {
        const entries = fs
            .readdirSync(BACKUP_DIR, {withFileTypes: true})
            .filter((entry) => !entry.name.endsWith('.tmp'))
            .map((entry) => {
                let size = null;
                try {
                    size = fs.statSync(path.join(BACKUP_DIR, entry.name)).size;
                } catch (_) {
                    // Vanished between listing and stat: show it without a size.
                }
                return {name: entry.name, folder: entry.isDirectory(), size};
            })
            .sort((a, b) => a.name.localeCompare(b.name));
        return {error: null, entries};
    } catch (err) {
        logError(`cannot list ${BACKUP_DIR}: ${err.message}`);
        return {error: 'De back-upmap kan niet worden gelezen.', entries: []};
    }
}

function writeBackup(state) {
    const stamp = new Date().toISOString().replace(/[:.]/g, '-');
    let name = `backup-${stamp}.json`;
    for (let i = 2; fs.existsSync(path.join(BACKUP_DIR, name)); i++) {
        name = `backup-${stamp}-${i}.json`;
    }
    const content = {
        application: 'kalvento',
        version: VERSION,
        createdAt: new Date().toISOString(),
        state: {starts: state.starts, firstStart: state.firstStart, lastStart: state.lastStart},
    };
    writeFileAtomic(path.join(BACKUP_DIR, name), JSON.stringify(content, null, 2) + '\n');
    return name;
}

// ---------------------------------------------------------------- secrets

// Constant time for equal lengths; a different length is a mismatch, and it
// still costs one comparison so the answer time does not depend on where the
// first differing byte is.
function secretMatches(secret, given) {
    if (!secret || typeof given !== 'string') {
        return false;
    }
    const expected = Buffer.from(secret, 'utf8');
    const actual = Buffer.from(given, 'utf8');
    if (actual.length !== expected.length) {
        crypto.timingSafeEqual(expected, expected);
        return false;
    }
    return crypto.timingSafeEqual(actual, expected);
}

function tokenMatches(given) {
    return secretMatches(TOKEN, given);
}

// Whether the request carries the session cookie. Every value of that name is
// compared: a browser sends one per path it holds.
function hasSession(req) {
    const header = req.headers.cookie;
    let found = false;
    for (const piece of typeof header === 'string' ? header.split(';') : []) {
        const pair = piece.trim();
        if (pair.startsWith(`${SESSION_COOKIE}=`)) {
            found = secretMatches(SESSION, pair.slice(SESSION_COOKIE.length + 1)) || found;
        }
    }
    return found;
}

// The one-time logins of "Open in browser": a nonce, its expiry and their MAC
// keyed with the session secret. Each nonce counts once; it is remembered
// until it has expired, after which its MAC no longer passes anyway.
const usedNonces = new Map();

function loginAccepted(req, body) {
    if (!SESSION || !(req.headers['content-type'] || '').startsWith('application/x-www-form-urlencoded')) {
        return false;
    }
    const fields = new URLSearchParams(body.toString('utf8'));
    const nonce = fields.get('nonce') || '';
    const expires = fields.get('expires') || '';
    const mac = fields.get('mac') || '';
    if (!/^[0-9a-f]{32}$/.test(nonce) || !/^[1-9]\d{0,11}$/.test(expires) || !/^[0-9a-f]{64}$/.test(mac)) {
        return false;
    }
    const now = Math.floor(Date.now() / 1000);
    for (const [used, until] of usedNonces) {
        if (until < now) {
            usedNonces.delete(used);
        }
    }
    if (Number(expires) < now || Number(expires) > now + LOGIN_LIFETIME_S + CLOCK_SKEW_S) {
        return false;
    }
    const expected = crypto.createHmac('sha256', SESSION)
                         .update(`kalvento-login\n${nonce}\n${expires}`)
                         .digest('hex');
    if (!secretMatches(expected, mac) || usedNonces.has(nonce)) {
        return false;
    }
    usedNonces.set(nonce, Number(expires));
    return true;
}

// ---------------------------------------------------------------- content

function formatTime(iso) {
    return new Date(iso).toLocaleString('nl-NL', {dateStyle: 'long', timeStyle: 'medium'});
}

function escapeHtml(text) {
    return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

const CSV = [
    'datum,omschrijving,bedrag',
    '2024-01-05,Huur januari,-950.00',
    '2024-01-12,Factuur 2024-001,1250.00',
    '2024-01-19,"Kantoorartikelen, papier",-42.50',
    '2024-01-31,Rente,3.17',
    '',
].join('\r\n');

const NOTES = 'Notities\n\n- Jaaroverzicht nakijken\n- Back-up maken voor 1 april\n';

// A one-page PDF with a correct cross-reference table, built once at start.
function buildPdf() {
    const lines = ['Jaaroverzicht', '', 'Inkomsten      1253.17', 'Uitgaven        992.50',
                   'Saldo           260.67'];
    const text = lines
        .map((line, i) => `BT /F1 ${i === 0 ? 20 : 12} Tf 72 ${770 - i * 22} Td (${line}) Tj ET`)
        .join('\n');
    const objects = [
        '<< /Type /Catalog /Pages 2 0 R >>',
        '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
        '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] ' +
            '/Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>',
        '<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>',
        `<< /Length ${Buffer.byteLength(text)} >>\nstream\n${text}\nendstream`,
    ];
    let out = '%PDF-1.4\n';
    const offsets = [];
    objects.forEach((body, i) => {
        offsets.push(Buffer.byteLength(out));
        out += `${i + 1} 0 obj\n${body}\nendobj\n`;
    });
    const xrefOffset = Buffer.byteLength(out);
    out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
    for (const offset of offsets) {
        out += `${String(offset).padStart(10, '0')} 00000 n \n`;
    }
    out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xrefOffset}\n%%EOF\n`;
    return Buffer.from(out, 'latin1');
}

const PDF = buildPdf();

// The invoice of the printable page: description, quantity, unit price in cents.
const INVOICE = {
    number: '2024-001',
    date: '12 januari 2024',
    customer: ['Bakkerij De Korenschoof', 'Dorpsstraat 12', '1234 AB Voorbeeld'],
    lines: [
        ['Boekhouding januari', 1, 45000],
        ['Btw-aangifte vierde kwartaal', 1, 27500],
        ['Loonadministratie, per medewerker', 4, 3500],
        ['Reiskosten', 1, 2400],
    ],
    vatPercent: 21,
};

function euro(cents) {
    const sign = cents < 0 ? '-' : '';
    const whole = Math.floor(Math.abs(cents) / 100).toString().replace(/\B(?=(\d{3})+(?!\d))/g, '.');
    return `${sign}\u20ac ${whole},${String(Math.abs(cents) % 100).padStart(2, '0')}`;
}

// Bytes no viewer can show, so the window has to offer them as a download.
const BIN = Buffer.from(Array.from({length: 256}, (_, i) => (i * 37 + 11) & 0xff));

const CSS = `
  :root { color-scheme: light dark; --accent: #1f6f5c; --line: #d8dde3; --muted: #5b6570; }
  * { box-sizing: border-box; }
  body { margin: 0; font: 15px/1.5 system-ui, sans-serif; color: #1d2329; background: #f5f7f9; }
  header { background: var(--accent); color: #fff; padding: 18px 32px; }
  header h1 { margin: 0; font-size: 22px; }
  header p { margin: 4px 0 0; opacity: .85; }
  main { max-width: 920px; margin: 0 auto; padding: 24px 32px 48px; }
  section { background: #fff; border: 1px solid var(--line); border-radius: 8px;
            padding: 16px 20px; margin-bottom: 18px; }
  h2 { margin: 0 0 10px; font-size: 17px; }
  ul { margin: 0; padding-left: 20px; }
  li { margin: 3px 0; }
  a { color: var(--accent); }
  button { font: inherit; padding: 5px 12px; margin: 3px 6px 3px 0; border-radius: 6px;
           border: 1px solid var(--accent); background: #fff; color: var(--accent); cursor: pointer; }
  button:hover { background: #e8f3f0; }
  .out { display: block; margin: 4px 0; color: var(--muted); min-height: 1.5em; }
  .grid { display: grid; grid-template-columns: 200px 1fr; gap: 6px 14px; align-items: center; }
  .grid button { justify-self: start; }
  form { margin-top: 12px; }
  code { background: #eef1f4; padding: 1px 5px; border-radius: 4px; font-size: 13px; }
  table { border-collapse: collapse; width: 100%; }
  td, th { text-align: left; padding: 4px 8px; border-bottom: 1px solid var(--line); }
  /* The desktop's dark style reaches the page through the window; paper stays light. */
  @media screen and (prefers-color-scheme: dark) {
    :root { --line: #2e3640; --muted: #9aa5b1; }
    body { color: #e3e7eb; background: #161b20; }
    section { background: #1e252c; }
    a { color: #6fc3ab; }
    button { background: #1e252c; border-color: #6fc3ab; color: #6fc3ab; }
    button:hover { background: #24332f; }
    code { background: #2a323b; }
  }
`;

function layout(title, body, extraCss = '') {
    return `<!DOCTYPE html>
<html lang="nl">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>${escapeHtml(title)}</title>
<link rel="icon" href="data:,">
<style>${CSS}${extraCss}</style>
</head>
<body>
${body}
</body>
</html>
`;
}

const DATA_URL = 'data:text/plain;charset=utf-8,' + encodeURIComponent('Gegevens uit een data-adres.\n');

const PAGE_SCRIPT = `
  const $ = (id) => document.getElementById(id);
  $('btn-open').addEventListener('click', () => window.open('https://example.org/'));
  $('btn-open-leeg').addEventListener('click', () => window.open());
  $('btn-blob').addEventListener('click', () => {
    const blob = new Blob(['Overzicht gemaakt op ' + new Date().toLocaleString('nl-NL') + '\\n'],
                          { type: 'text/plain' });
    const a = document.createElement('a');
    a.download = 'overzicht.txt';
    a.href = URL.createObjectURL(blob);
    a.click();
    // Kept alive for a while: the download reads the blob after the click.
    setTimeout(() => URL.revokeObjectURL(a.href), 60000);
  });
  $('btn-alert').addEventListener('click', () => {
    alert('Dit is een melding van Kalvento.');
    $('out-alert').textContent = 'Melding gesloten';
  });
  $('btn-confirm').addEventListener('click', () => {
    $('out-confirm').textContent = 'Bevestigd: ' + confirm('Wilt u doorgaan?');
  });
  $('btn-prompt').addEventListener('click', () => {
    $('out-prompt').textContent = 'Antwoord: ' + JSON.stringify(prompt('Hoe heet u?', 'Kalvento'));
  });
  for (const id of ['file-single', 'file-multi', 'file-dir']) {
    const input = $(id);
    input.addEventListener('change', () => {
      const names = Array.from(input.files, (f) => f.webkitRelativePath || f.name);
      $('out-files').dataset.input = id;
      $('out-files').textContent = names.length ? names.join(', ') : '(geen bestanden)';
    });
    input.addEventListener('cancel', () => {
      $('out-files').dataset.input = id;
      $('out-files').textContent = 'geannuleerd';
    });
  }
  $('btn-update').addEventListener('click', () => {
    const updater = window.webkit?.messageHandlers?.administrationUpdater;
    updater?.postMessage('check');
    $('out-update').textContent = updater ? 'Controle gevraagd' : 'Alleen beschikbaar in de app';
  });
`;

function homePage(state) {
    const backups = listBackups();
    const rows = backups.entries
        .map((e) => `<tr><td>${escapeHtml(e.name)}${e.folder ? '/' : ''}</td>` +
                    `<td>${e.size === null || e.folder ? '' : `${e.size} bytes`}</td></tr>`)
        .join('\n');
    const backupList = backups.error
        ? `<p id="out-backups">${escapeHtml(backups.error)}</p>`
        : backups.entries.length
        ? `<table id="out-backups"><tr><th>Naam</th><th>Grootte</th></tr>\n${rows}</table>`
        : '<p id="out-backups">Nog geen back-ups.</p>';
    const backupForm = BACKUP_DIR
        ? '<form method="post" action="/api/backup">' +
              '<button id="btn-backup" type="submit">Back-up maken</button></form>'
        : '';
    const started = `${state.starts} keer gestart, laatste start ${formatTime(state.lastStart)}`;
    const notSaved = state.saved ? '' : ' (status niet opgeslagen)';
    return layout('Kalvento', `
<header>
  <h1>Kalvento</h1>
  <p>Voorbeeldserver ${escapeHtml(VERSION)}, ${escapeHtml(started)}</p>
</header>
<main>
  <section>
    <h2>Navigatie</h2>
    <ul>
      <li><a id="link-local" href="/over">Over deze app</a> (pagina van de app zelf)</li>
      <li><a id="link-invoice" href="/factuur">Factuur ${escapeHtml(INVOICE.number)}</a> (afdrukbare pagina)</li>
      <li><a id="link-extern" href="https://example.org/">example.org</a> (externe website)</li>
      <li><a id="link-blank" href="/venster" target="_blank">Nieuw venster</a> (link met target=_blank)</li>
      <li><a id="link-mail" href="mailto:info@example.org?subject=Kalvento">E-mail sturen</a></li>
      <li><a id="link-file" href="file:///etc/hostname">Lokaal bestand</a> (file:///etc/hostname)</li>
    </ul>
    <button id="btn-open" type="button">Open example.org in een venster</button>
    <button id="btn-open-leeg" type="button">Open een leeg venster</button>
  </section>

  <section>
    <h2>Downloads</h2>
    <ul>
      <li><a id="link-csv" href="/export/boekingen.csv">Boekingen (CSV)</a></li>
      <li><a id="link-pdf" href="/export/jaaroverzicht.pdf">Jaaroverzicht bekijken (PDF)</a></li>
      <li><a id="link-pdf-download" href="/export/jaaroverzicht.pdf?download=1">Jaaroverzicht downloaden (PDF)</a></li>
      <li><a id="link-txt-download" href="/export/notities.txt" download>Notities (download-attribuut)</a></li>
      <li><a id="link-data" href="${escapeHtml(DATA_URL)}" download="gegevens.txt">Gegevens (data-adres)</a></li>
      <li><a id="link-bin" href="/export/bestand.bin">Bestand (onbekend type)</a></li>
    </ul>
    <button id="btn-blob" type="button">Overzicht maken (blob)</button>
  </section>

  <section>
    <h2>Dialoogvensters</h2>
    <div class="grid">
      <button id="btn-alert" type="button">Melding</button><span id="out-alert" class="out"></span>
      <button id="btn-confirm" type="button">Bevestiging</button><span id="out-confirm" class="out"></span>
      <button id="btn-prompt" type="button">Vraag</button><span id="out-prompt" class="out"></span>
    </div>
  </section>

  <section>
    <h2>Bestanden kiezen</h2>
    <div class="grid">
      <label for="file-single">Eén bestand</label><input id="file-single" type="file">
      <label for="file-multi">Meerdere bestanden</label><input id="file-multi" type="file" multiple>
      <label for="file-dir">Een map</label><input id="file-dir" type="file" webkitdirectory>
    </div>
    <span id="out-files" class="out"></span>
  </section>

  <section>
    <h2>Notitie</h2>
    <label for="notitie">Een notitie bij deze administratie (met spellingcontrole)</label><br>
    <textarea id="notitie" rows="3" cols="60"></textarea>
  </section>

  <section>
    <h2>Updates</h2>
    <button id="btn-update" type="button">Controleer op updates</button>
    <span id="out-update" class="out"></span>
  </section>

  <section>
    <h2>Gegevens en back-ups</h2>
    <p>Gegevensmap: <code id="out-data-dir">${escapeHtml(DATA_DIR || 'niet ingesteld')}</code>${notSaved}</p>
    <p>Back-upmap: <code id="out-backup-dir">${escapeHtml(BACKUP_DIR || 'niet ingesteld')}</code></p>
    ${backupList}
    ${backupForm}
  </section>
</main>
<script>${PAGE_SCRIPT}</script>`);
}

const PRINT_CSS = `
  .invoice td.amount, .invoice th.amount { text-align: right; white-space: nowrap; }
  .invoice tfoot td { font-weight: 600; border-bottom: none; }
  .invoice .parties { display: flex; justify-content: space-between; margin-bottom: 18px; }
  @media print {
    @page { size: A4; margin: 18mm; }
    body { background: #fff; font-size: 11pt; }
    header { background: none; color: #000; padding: 0 0 8pt; border-bottom: 2pt solid #000; }
    main { max-width: none; padding: 12pt 0 0; }
    section { border: none; padding: 0; }
    .no-print { display: none; }
    .invoice tr { break-inside: avoid; }
  }
`;

function invoicePage() {
    const rows = INVOICE.lines.map(([text, quantity, price]) =>
        `<tr><td>${escapeHtml(text)}</td><td class="amount">${quantity}</td>` +
        `<td class="amount">${euro(price)}</td><td class="amount">${euro(quantity * price)}</td></tr>`);
    const net = INVOICE.lines.reduce((sum, [, quantity, price]) => sum + quantity * price, 0);
    const vat = Math.round((net * INVOICE.vatPercent) / 100);
    return layout(`Factuur ${INVOICE.number}`, `
<header>
  <h1>Factuur ${escapeHtml(INVOICE.number)}</h1>
  <p>Kalvento Voorbeeld B.V., ${escapeHtml(INVOICE.date)}</p>
</header>
<main>
  <section class="invoice">
    <div class="parties">
      <div><strong>Aan</strong><br>${INVOICE.customer.map(escapeHtml).join('<br>')}</div>
      <div><strong>Factuurnummer</strong> ${escapeHtml(INVOICE.number)}<br>
           <strong>Factuurdatum</strong> ${escapeHtml(INVOICE.date)}</div>
    </div>
    <table id="invoice-lines">
      <thead><tr><th>Omschrijving</th><th class="amount">Aantal</th><th class="amount">Prijs</th>
        <th class="amount">Bedrag</th></tr></thead>
      <tbody>
${rows.join('\n')}
      </tbody>
      <tfoot>
        <tr><td colspan="3">Subtotaal</td><td class="amount">${euro(net)}</td></tr>
        <tr><td colspan="3">Btw ${INVOICE.vatPercent}%</td><td class="amount">${euro(vat)}</td></tr>
        <tr><td colspan="3">Totaal te betalen</td><td class="amount" id="invoice-total">${euro(net + vat)}</td></tr>
      </tfoot>
    </table>
    <p>Gelieve binnen 14 dagen te betalen onder vermelding van het factuurnummer.</p>
  </section>
  <p class="no-print">
    <button id="btn-print" type="button">Afdrukken</button>
    <a id="link-home" href="/">Terug naar het begin</a>
  </p>
</main>
<script>document.getElementById('btn-print').addEventListener('click', () => window.print());</script>`,
                  PRINT_CSS);
}

function simplePage(title, heading, text) {
    return layout(title, `
<header><h1>${escapeHtml(heading)}</h1></header>
<main>
  <section>
    <p>${escapeHtml(text)}</p>
    <p><a id="link-home" href="/">Terug naar het begin</a></p>
  </section>
</main>`);
}

// ---------------------------------------------------------------- routes

const HTML = 'text/html; charset=utf-8';
const JSON_TYPE = 'application/json';

function reply(res, status, type, body, extraHeaders = {}) {
    res.writeHead(status, {'Content-Type': type, 'Cache-Control': 'no-store', ...extraHeaders});
    res.end(body);
}

// A file offered for download carries the digest of its bytes (RFC 9530), so
// the launcher can tell a transfer that broke off from a complete one: these
// answers are chunked and announce no length.
function replyFile(res, type, body, extraHeaders = {}) {
    const digest = crypto.createHash('sha256').update(body).digest('base64');
    reply(res, 200, type, body, {'Content-Digest': `sha-256=:${digest}:`, ...extraHeaders});
}

function replyJson(res, status, value) {
    reply(res, status, JSON_TYPE, JSON.stringify(value));
}

// Only requests meant for this server get an answer. A site in the user's
// browser can point a name of its own at 127.0.0.1 (DNS rebinding): its
// requests then carry that name as Host. Any program of any user on this
// machine can reach the port: only the window (and a browser the launcher
// logged in) has the session cookie. A form or script of another site can
// post here too: its requests carry that site's Origin.
const STATE_CHANGING = new Set(['POST', 'PUT', 'PATCH', 'DELETE']);

function refusal(req, port, pathname) {
    const authority = `${HOST.includes(':') ? `[${HOST}]` : HOST}:${port}`;
    if ((req.headers.host || '').toLowerCase() !== authority) {
        return [421, 'Onbekend adres\n'];
    }
    const origin = req.headers.origin;
    const ownOrigin = origin === undefined || origin === `http://${authority}`;
    if (req.method === 'POST' && pathname === LOGIN_PATH) {
        // The launcher's file posts it from a file: page, which sends Origin
        // null; the login carries its own proof.
        return ownOrigin || origin === 'null' ? null : [403, 'Verzoek van een andere herkomst geweigerd\n'];
    }
    // The launcher's own two requests: health says nothing, shutdown needs the token.
    const launchers = (req.method === 'GET' && pathname === '/api/health') ||
                      (req.method === 'POST' && pathname === '/api/system/shutdown');
    if (!launchers && !hasSession(req)) {
        return [401, NO_ACCESS];
    }
    if (STATE_CHANGING.has(req.method) && !ownOrigin) {
        return [403, 'Verzoek van een andere herkomst geweigerd\n'];
    }
    return null;
}

function startServer(state) {
    let server = null;

    function shutdown() {
        server.close();
        server.closeAllConnections();
        process.exit(0);
    }

    const routes = {
        'GET /': (req, res) => reply(res, 200, HTML, homePage(state)),
        'GET /over': (req, res) =>
            reply(res, 200, HTML,
                  simplePage('Over Kalvento', 'Over Kalvento',
                             'Dit is de voorbeeldserver van Kalvento. Deze pagina hoort bij de app zelf.')),
        'GET /factuur': (req, res) => reply(res, 200, HTML, invoicePage()),
        'GET /venster': (req, res) =>
            reply(res, 200, HTML,
                  simplePage('Nieuw venster', 'Nieuw venster',
                             'Deze pagina is geopend via een link met target=_blank.')),
        'GET /api/health': (req, res) =>
            replyJson(res, 200, {application: 'kalvento', status: 'ok', version: VERSION}),
        'POST /api/system/shutdown': (req, res) => {
            if (!tokenMatches(req.headers[TOKEN_HEADER])) {
                replyJson(res, 401, {error: 'unauthorized'});
                return;
            }
            res.writeHead(200, {'Content-Type': JSON_TYPE, 'Cache-Control': 'no-store'});
            res.end(JSON.stringify({status: 'stopping'}), shutdown);
        },
        [`POST ${LOGIN_PATH}`]: (req, res, query, body) => {
            if (!loginAccepted(req, body)) {
                reply(res, 401, 'text/plain; charset=utf-8', NO_ACCESS);
                return;
            }
            // Lax: the browser's chain began at a file: page, so a Strict
            // cookie would not go with the GET / it is sent to next.
            reply(res, 303, 'text/plain; charset=utf-8', 'Zie /\n', {
                'Location': '/',
                'Set-Cookie': `${SESSION_COOKIE}=${SESSION}; Path=/; HttpOnly; SameSite=Lax`,
            });
        },
        'POST /api/backup': (req, res) => {
            if (!BACKUP_DIR) {
                replyJson(res, 409, {error: 'ADMIN_BACKUP_DIR is not set'});
                return;
            }
            let name;
            try {
                name = writeBackup(state);
            } catch (err) {
                logError(`cannot write backup: ${err.message}`);
                replyJson(res, 500, {error: 'backup failed'});
                return;
            }
            // A form post goes back to the page, which now lists the new file.
            if ((req.headers.accept || '').includes('text/html')) {
                reply(res, 303, 'text/plain; charset=utf-8', 'Zie /', {Location: '/'});
            } else {
                replyJson(res, 201, {file: name});
            }
        },
        'GET /export/boekingen.csv': (req, res) =>
            replyFile(res, 'text/csv; charset=utf-8', CSV,
                      {'Content-Disposition': 'attachment; filename="boekingen.csv"'}),
        'GET /export/jaaroverzicht.pdf': (req, res, query) => {
            const disposition = query.get('download') === '1' ? 'attachment' : 'inline';
            replyFile(res, 'application/pdf', PDF,
                      {'Content-Disposition': `${disposition}; filename="jaaroverzicht.pdf"`});
        },
        'GET /export/notities.txt': (req, res) => replyFile(res, 'text/plain; charset=utf-8', NOTES),
        'GET /export/bestand.bin': (req, res) => replyFile(res, 'application/octet-stream', BIN),
    };
    const knownPaths = new Set(Object.keys(routes).map((key) => key.split(' ')[1]));

    function dispatch(req, res, pathname, query, body) {
        const method = req.method === 'HEAD' ? 'GET' : req.method;
        const handler = routes[`${method} ${pathname}`];
        if (handler) {
            handler(req, res, query, body);
        } else if (knownPaths.has(pathname)) {
            const allowed = Object.keys(routes)
                                .filter((key) => key.endsWith(` ${pathname}`))
                                .map((key) => key.split(' ')[0]);
            reply(res, 405, 'text/plain; charset=utf-8', 'Methode niet toegestaan\n',
                  {Allow: allowed.join(', ')});
        } else {
            reply(res, 404, HTML,
                  simplePage('Niet gevonden', 'Niet gevonden', 'Deze pagina bestaat niet.'));
        }
    }

    server = http.createServer((req, res) => {
        const queryAt = req.url.indexOf('?');
        const pathname = queryAt < 0 ? req.url : req.url.slice(0, queryAt);
        const search = queryAt < 0 ? '' : req.url.slice(queryAt + 1);
        // Path only: queries are never logged, and the token travels in a header. Anyone on
        // the machine can send a request, refused or not: a long path costs the log a line of
        // its first 200 characters, not the path itself.
        const logged = pathname.length > 200 ? `${pathname.slice(0, 200)}…` : pathname;
        res.on('finish', () => process.stdout.write(`${req.method} ${logged} ${res.statusCode}\n`));
        let size = 0;
        let tooLarge = false;
        const chunks = [];
        req.on('data', (chunk) => {
            size += chunk.length;
            tooLarge = tooLarge || size > MAX_BODY;
            if (!tooLarge) {
                chunks.push(chunk);
            }
        });
        // Answer only after the request is fully read, so closing the socket
        // right after a shutdown reply never discards unread input (RST).
        req.on('end', () => {
            const refused = refusal(req, server.address().port, pathname);
            if (refused) {
                reply(res, refused[0], 'text/plain; charset=utf-8', refused[1]);
                return;
            }
            if (tooLarge) {
                reply(res, 413, 'text/plain; charset=utf-8', 'Te groot\n');
                return;
            }
            try {
                dispatch(req, res, pathname, new URLSearchParams(search), Buffer.concat(chunks));
            } catch (err) {
                logError(`${req.method} ${pathname}: ${err.stack || err.message}`);
                if (!res.headersSent) {
                    replyJson(res, 500, {error: 'internal error'});
                }
            }
        });
    });

    server.on('error', (err) => {
        if (err.code === 'EADDRINUSE') {
            logError(`port ${PORT_TEXT} on ${HOST} is already in use; stopping`);
        } else {
            logError(`cannot listen on ${HOST}:${PORT_TEXT}: ${err.message}`);
        }
        process.exit(1);
    });

    for (const signal of ['SIGTERM', 'SIGINT']) {
        process.on(signal, () => {
            process.stdout.write(`${signal} received, stopping\n`);
            shutdown();
        });
    }

    server.listen(Number(PORT_TEXT), HOST, () => {
        const {address, port} = server.address();
        process.stdout.write(`listening on http://${address}:${port}/\n`);
    });
}

function main() {
    if (!/^\d{1,5}$/.test(PORT_TEXT) || Number(PORT_TEXT) > 65535) {
        logError(`PORT must be a number from 0 to 65535, got "${PORT_TEXT}"`);
        process.exit(2);
    }
    if (!TOKEN) {
        logError('ADMIN_LAUNCHER_TOKEN is not set; shutdown requests will be refused');
    }
    if (!SESSION) {
        logError('ADMIN_LAUNCHER_SESSION is not set; every request but health and shutdown will be refused');
    }
    startServer(recordStart());
}

main();
