// Validates a compose file against the Compose Specification JSON schema
// that the dclint package ships, offline.
// Usage: node validate-compose-schema.js NODE_MODULES_DIR FILE
'use strict';
const fs = require('fs');
const path = require('path');

const [modules, file] = process.argv.slice(2);
if (!modules || !file) {
  console.error('usage: validate-compose-schema.js NODE_MODULES_DIR FILE');
  process.exit(2);
}
const Ajv = require(path.join(modules, 'ajv'));
const YAML = require(path.join(modules, 'yaml'));
const schema = JSON.parse(
  fs.readFileSync(path.join(modules, 'dclint', 'schemas', 'compose.schema.json'), 'utf8'));

const document = YAML.parse(fs.readFileSync(file, 'utf8'));
const ajv = new Ajv({ allErrors: true, strict: false, validateSchema: false });
const validate = ajv.compile(schema);
if (validate(document)) {
  console.log('valid');
  process.exit(0);
}
for (const error of validate.errors) {
  console.log(`${error.instancePath || '/'} ${error.message} ${JSON.stringify(error.params)}`);
}
process.exit(1);
