// Opens IFC files with the independent parser web-ifc and checks each one.
// Arguments: lines of "path<TAB>TYPE<TAB>name<TAB>entities" on standard input:
// the file must open, hold exactly that many entities, and hold an entity of
// TYPE with that Name. Prints one line per failure and exits 1 when any.
const fs = require('fs');
const path = require('path');

async function main() {
  const modules = process.argv[2];
  const WebIFC = require(path.join(modules, 'web-ifc'));
  const api = new WebIFC.IfcAPI();
  await api.Init();
  if (api.SetLogLevel) api.SetLogLevel(WebIFC.LogLevel ? WebIFC.LogLevel.LOG_LEVEL_OFF : 6);
  const jobs = fs.readFileSync(0, 'utf8').split('\n').filter((l) => l.length > 0);
  let failures = 0;
  const fail = (file, text) => {
    failures++;
    console.log(path.basename(file) + ': ' + text);
  };
  for (const job of jobs) {
    const [file, type, name, entities] = job.split('\t');
    const model = api.OpenModel(new Uint8Array(fs.readFileSync(file)));
    if (model < 0) {
      fail(file, 'does not open');
      continue;
    }
    const lines = api.GetAllLines(model).size();
    if (String(lines) !== entities) fail(file, lines + ' entities, expected ' + entities);
    const ids = api.GetLineIDsWithType(model, api.GetTypeCodeFromName(type));
    const names = [];
    for (let i = 0; i < ids.size(); i++) {
      const line = api.GetLine(model, ids.get(i));
      names.push(line.Name ? line.Name.value : '');
    }
    if (!names.includes(name)) fail(file, 'no ' + type + ' named ' + JSON.stringify(name) + ' in ' + JSON.stringify(names));
    api.CloseModel(model);
  }
  process.exit(failures ? 1 : 0);
}
main().catch((e) => {
  console.log('web-ifc failed: ' + e);
  process.exit(1);
});
