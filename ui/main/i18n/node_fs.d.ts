// The little of Node's file API that the tests reading the backend's sources use; the page code
// itself is built without Node's types.
declare module 'node:fs' {
  export function readFileSync(path: string | URL, encoding: 'utf8'): string;
  export function readdirSync(path: string | URL): string[];
}
