// Stands in for the page until the real one is built: shows the product's name.
document.body.textContent = "Brevant Vorta";
