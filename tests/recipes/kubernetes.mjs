// Holds each document of a Kubernetes manifest (a YAML file, the first
// argument) to the API's schema, through the model of its kind that the
// package kubernetes-models generates from the API's OpenAPI definitions:
// prints a line for each document, valid or what is wrong with it, and ends
// with status 1 when one is not valid.
import { readFileSync } from "node:fs";
import { parseAllDocuments } from "yaml";

let invalid = 0;
for (const document of parseAllDocuments(readFileSync(process.argv[2], "utf8"))) {
  const object = document.toJS();
  const name = `${object?.kind} ${object?.metadata?.name}`;
  try {
    if (document.errors.length > 0) throw document.errors[0];
    const [group, version] = object.apiVersion.includes("/") ? object.apiVersion.split("/") : ["", object.apiVersion];
    const models = await import(`kubernetes-models/${group ? `${group}/` : ""}${version}/${object.kind}`);
    new models[object.kind](object).validate();
    console.log(`valid: ${name}`);
  } catch (error) {
    console.log(`invalid: ${name}: ${error.message}`);
    ++invalid;
  }
}
process.exit(invalid > 0 ? 1 : 0);
